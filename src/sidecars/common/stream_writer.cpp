/*
 * Sends from one buffer while new bytes gather in the other, so appends during a send neither
 * disturb it nor get lost.
 */
#include "sidecars/common/stream_writer.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ombrix::sidecars {
namespace {

// A buffer that held one huge message is given back rather than kept.
constexpr std::size_t kKeepAtMost = 1 << 20;

}  // namespace

StreamWriter::StreamWriter(AsyncStream& stream) : stream_(stream), drained_(stream.Executor()) {
  drained_.expires_at(asio::steady_timer::time_point::max());
}

asio::awaitable<Status> StreamWriter::Commit(bool flush) {
  if (WouldSend(flush)) co_return co_await Flush();
  co_return failed_;
}

asio::awaitable<Status> StreamWriter::Flush() {
  if (flushing_) {
    boost::system::error_code ec;
    // A cancel wakes all waiters at once, so each checks again whether 32 KiB or more is still
    // pending.
    while (flushing_ && failed_ && pending_.size() >= kFlushAt)
      co_await drained_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return failed_;
  }
  flushing_ = true;
  while (failed_ && !pending_.empty()) {
    // The swap hands sending_ back empty, with its capacity, as the new pending_.
    std::swap(pending_, sending_);
    auto st = co_await stream_.WriteAll(sending_);
    if (sending_.capacity() > kKeepAtMost) std::string().swap(sending_);
    else sending_.clear();
    if (!st) failed_ = st;
    drained_.cancel();
  }
  flushing_ = false;
  co_return failed_;
}

}  // namespace ombrix::sidecars
