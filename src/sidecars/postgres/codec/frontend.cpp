/*
 * Joins framing to the codec for a client: the reader and the writer share one stream, and each
 * message is decoded or encoded whole.
 */
#include "sidecars/postgres/codec/frontend.h"

#include "sidecars/postgres/codec/codec.h"

namespace ombrix::sidecars::postgres::codec {

Frontend::Frontend(std::shared_ptr<Stream> conn, Limits limits) : reader_(conn, limits), writer_(conn) {}

Result<BackendMessage> Frontend::Receive() {
  auto raw = reader_.Next();
  if (!raw) return fail(raw.error());
  // The reader strips the length word, so its 4 bytes are added back; an empty body gives 4.
  lastLength_ = static_cast<std::uint32_t>(raw->body.size() + 4);
  return decodeBackend(raw->type, raw->body);
}

Status Frontend::Send(const FrontendMessage& m, bool flush) {
  return writer_.WriteEncoded([&m](std::string& out) { return encodeTo(out, m); }, flush);
}

}  // namespace ombrix::sidecars::postgres::codec
