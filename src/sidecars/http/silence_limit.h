#pragma once
// A bound on silence while a session waits for an answer: once nothing has moved for the limit
// (counted from the last stamp of progress, which the waiting side and its helpers renew), the
// stream is closed and what waits on it fails with "i/o timeout".
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>

#include "sidecars/common/async_stream.h"

namespace ombrix::sidecars::http {

class SilenceLimit {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Armed at once; stream and progress outlive it. All on the stream's loop.
  SilenceLimit(AsyncStream& stream, std::chrono::milliseconds limit, const TimePoint& progress);
  ~SilenceLimit();
  SilenceLimit(const SilenceLimit&) = delete;
  SilenceLimit& operator=(const SilenceLimit&) = delete;

 private:
  void arm(TimePoint at);

  AsyncStream& stream_;
  std::chrono::milliseconds limit_;
  const TimePoint& progress_;
  asio::steady_timer timer_;
  // Also read by an expiry already queued when the limit goes.
  std::shared_ptr<bool> armed_ = std::make_shared<bool>(true);
};

}  // namespace ombrix::sidecars::http
