#pragma once
// A time limit on a stretch of a session's work, such as a client's whole first message: when it
// passes, the stream is closed and whatever waits on it fails with "i/o timeout". Slow bytes
// cannot stretch it, unlike a limit on each read.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>

#include "sidecars/common/async_stream.h"

namespace ombrix::sidecars {

class Deadline {
 public:
  // What passing does: close the stream, or only end what waits on it (the stream can still answer).
  enum class Then { Close, Cancel };
  // Armed at once; the stream must outlive the deadline. Both on the stream's loop.
  Deadline(AsyncStream& stream, std::chrono::milliseconds after, Then then = Then::Close);
  // Disarms: a limit that did not pass no longer closes anything.
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  asio::steady_timer timer_;
  // Also read by an expiry already queued when the deadline goes.
  std::shared_ptr<bool> armed_ = std::make_shared<bool>(true);
};

}  // namespace ombrix::sidecars
