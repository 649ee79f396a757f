#include "sidecars/mongodb/relay.h"

#include "sidecars/mongodb/codec/decode.h"

namespace ombrix::sidecars::mongodb {
namespace {

// Passing on smaller pieces would cost more system calls than the overlap saves.
constexpr std::size_t kForwardChunk = 256 * 1024;

void append(std::string& out, codec::ByteView bytes) {
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

asio::awaitable<Status> relayMessages(codec::AsyncMessageReader& from, StreamWriter& to) {
  for (;;) {
    auto piece = co_await from.NextPiece(kForwardChunk);
    Status checked = piece ? Status{} : Status(fail(piece.error()));
    if (checked && piece->last) {
      if (auto op = codec::Decode(piece->whole); !op) checked = fail(op.error());
    }
    if (!checked) {
      // What passed before the failure still reaches the peer.
      (void)co_await to.Flush();
      co_return checked;
    }
    append(to.Pending(), piece->bytes);
    if (auto st = co_await to.Commit(!piece->last || !from.HasBufferedMessage()); !st) co_return st;
  }
}

}  // namespace ombrix::sidecars::mongodb
