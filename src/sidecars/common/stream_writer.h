#pragma once
// Bytes bound for one stream, gathered so that one reply leaves in one send (one TLS write).
// Any coroutine of the stream's loop may add to it; one sends at a time, taking along what the
// others added meanwhile, so messages never interleave and no lock is needed.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <string>

#include "core/error.h"
#include "sidecars/common/async_stream.h"

namespace ombrix::sidecars {

class StreamWriter {
 public:
  explicit StreamWriter(AsyncStream& stream);

  // Where to append encoded bytes; they leave with the next flush.
  std::string& Pending() { return pending_; }
  // Flushes when asked to, or when enough is pending.
  asio::awaitable<Status> Commit(bool flush);
  // Whether Commit(flush) would send now.
  bool WouldSend(bool flush) const { return flush || pending_.size() >= kFlushAt; }
  // Sends everything pending. While another coroutine is sending, returns at once (that one
  // takes the bytes along) unless a lot piles up, so a fast source waits for a slow peer.
  // The first failure stays: later calls report it.
  asio::awaitable<Status> Flush();

 private:
  static constexpr std::size_t kFlushAt = 32 * 1024;

  AsyncStream& stream_;
  std::string pending_, sending_;
  bool flushing_ = false;
  Status failed_;
  asio::steady_timer drained_;  // never expires: cancelled each time a send completes
};

}  // namespace ombrix::sidecars
