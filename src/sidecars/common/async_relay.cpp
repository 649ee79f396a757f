/*
 * Moves bytes between two streams with one pump per direction, each reading a chunk of up to 32
 * KiB and writing it out in full before the next read.
 */
#include "sidecars/common/async_relay.h"

#include <functional>
#include <memory>

#include "sidecars/common/both_ways.h"

namespace ombrix::sidecars {

asio::awaitable<Status> pump(AsyncStream& from, AsyncStream& to) {
  constexpr std::size_t kChunk = 32 * 1024;
  auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
  for (;;) {
    auto n = co_await from.ReadSome(buf.get(), kChunk);
    if (!n || *n == 0) {
      to.CloseWrite();
      co_return n ? Status{} : Status(fail(n.error()));
    }
    if (auto st = co_await to.WriteAll(std::string_view(buf.get(), *n)); !st) co_return st;
  }
}

asio::awaitable<Status> relayBoth(AsyncStream& a, AsyncStream& b) {
  std::function<void(const Status&)> onEnd = [&a, &b](const Status& st) {
    // After a failure the other pump may still be waiting on a read; closing both streams wakes
    // it.
    if (!st) a.Close(), b.Close();
  };
  co_return co_await bothWays(pump(a, b), pump(b, a), std::move(onEnd));
}

}  // namespace ombrix::sidecars
