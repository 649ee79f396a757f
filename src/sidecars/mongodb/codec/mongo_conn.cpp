/*
 * Reads and writes whole wire messages over a stream. A read takes the length word, checks it,
 * fetches the remainder and decodes the result; a write sends the stored bytes without encoding
 * the operation again.
 */
#include "sidecars/mongodb/codec/mongo_conn.h"

#include "sidecars/mongodb/codec/decode.h"

namespace ombrix::sidecars::mongodb::codec {

Result<Message> MongoConn::ReadMessage() {
  std::uint8_t lengthWord[4];
  if (auto st = Conn->ReadFull(lengthWord); !st) return fail(st.error());
  auto length = messageLength(lengthWord, maxMessageLength_);
  if (!length) return fail(length.error());
  Bytes wm(*length);
  // The length word has already left the stream, so it is put back in front: Decode and Write both
  // need the complete message.
  std::copy(lengthWord, lengthWord + 4, wm.begin());
  if (auto st = Conn->ReadFull(std::span(wm).subspan(4)); !st) {
    // The length word promised more: a close here cuts a message short.
    if (st.error().text() == "EOF") return fail("unexpected EOF");
    return fail(st.error());
  }
  auto op = Decode(wm);
  if (!op) return fail(op.error());
  return Message(std::move(wm), std::move(*op));
}

Result<std::unique_ptr<protocol::Message>> MongoConn::Read() {
  auto msg = ReadMessage();
  if (!msg) return fail(msg.error());
  return std::make_unique<Message>(std::move(*msg));
}

Status MongoConn::Write(const protocol::Message& msg) {
  const auto* m = dynamic_cast<const Message*>(&msg);
  if (m == nullptr) return fail("msg has incorrect type");
  // Only Wm is sent, so changes made to Op do not reach the peer.
  return Conn->WriteAll(m->Wm);
}

}  // namespace ombrix::sidecars::mongodb::codec
