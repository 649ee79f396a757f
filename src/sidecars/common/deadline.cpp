/*
 * Runs a timer on the stream's executor that acts on the stream at expiry.
 */
#include "sidecars/common/deadline.h"

namespace ombrix::sidecars {

Deadline::Deadline(AsyncStream& stream, std::chrono::milliseconds after, Then then) : timer_(stream.Executor()) {
  timer_.expires_after(after);
  // The handler holds its own reference to the flag, so it can still run after the Deadline is
  // gone.
  timer_.async_wait([armed = armed_, s = &stream, then](const boost::system::error_code& ec) {
    if (ec || !*armed) return;
    if (then == Then::Close) s->Expire();
    else s->CancelPending();
  });
}

Deadline::~Deadline() {
  *armed_ = false;
  timer_.cancel();
}

}  // namespace ombrix::sidecars
