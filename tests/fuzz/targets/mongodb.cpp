// MongoDB wire messages as the proxy reads them from a socket. A message read whole (its length
// word counts exactly its bytes) that decodes must encode back to the same bytes, unless the
// decoder left out what it ignores by design (bytes after an OP_QUERY's selector or an OP_REPLY's
// last whole document): then encoding again must give the same shorter message. Every decoded
// operation must describe itself safely. First byte: bit 0 decodes the rest directly, with
// whatever its length word says.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "check.h"
#include "fuzz_input.h"
#include "sidecars/mongodb/codec/decode.h"
#include "mongodb/fd_stream.h"
#include "sidecars/mongodb/codec/mongo_conn.h"
#include "sidecars/mongodb/codec/op_query.h"
#include "sidecars/mongodb/codec/op_reply.h"
#include "socket_feed.h"

namespace {

using namespace ombrix;
using namespace ombrix::sidecars::mongodb::codec;

constexpr int kMaxMessages = 32;
// The protocol's 48 MB would let one length word cost that much memory per run.
constexpr std::size_t kMaxLength = 1 << 20;

void describe(const Operation& op) {
  (void)op.String();
  (void)op.CommandAndCollection();
}

void checkRoundTrip(const Operation& op, ByteView wm) {
  Bytes encoded = op.Encode();
  if (encoded.size() == wm.size()) {
    FUZZ_CHECK(std::equal(encoded.begin(), encoded.end(), wm.begin()), "a whole message encodes to its own bytes");
    return;
  }
  bool mayDrop = dynamic_cast<const OpQuery*>(&op) != nullptr || dynamic_cast<const OpReply*>(&op) != nullptr;
  FUZZ_CHECK(mayDrop && encoded.size() < wm.size(), "only ignored trailing bytes are left out");
  auto again = Decode(encoded);
  FUZZ_CHECK(again && (*again)->Encode() == encoded, "a re-encoded message is stable");
}

void decodeWhole(ByteView wm) {
  auto op = Decode(wm);
  if (!op) return;
  describe(**op);
  checkRoundTrip(**op, wm);
}

void fromSocket(std::string_view input) {
  fuzz::SocketFeed feed(input);
  int fd = feed.release();
  MongoConn conn(std::make_shared<FdStream>(fd), kMaxLength);
  for (int i = 0; i < kMaxMessages; ++i) {
    auto msg = conn.ReadMessage();
    if (!msg) break;
    describe(*msg->Op);
    checkRoundTrip(*msg->Op, msg->Wm);
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  if (!(in.byte() & 1)) {
    fromSocket(in.rest());
    return 0;
  }
  auto rest = in.rest();
  ByteView wm(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
  if (wm.size() >= 4 && static_cast<std::size_t>(loadInt32(wm.data())) == wm.size()) {
    decodeWhole(wm);
    return 0;
  }
  if (auto op = Decode(wm)) {
    describe(**op);
    (void)(*op)->Encode();
  }
  return 0;
}
