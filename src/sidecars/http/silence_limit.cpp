/*
 * Keeps one timer going: an expiry compares the latest progress stamp with the clock and either
 * waits out what is left of the limit or expires the stream.
 */
#include "sidecars/http/silence_limit.h"

namespace ombrix::sidecars::http {

SilenceLimit::SilenceLimit(AsyncStream& stream, std::chrono::milliseconds limit, const TimePoint& progress)
    : stream_(stream), limit_(limit), progress_(progress), timer_(stream.Executor()) {
  arm(progress_ + limit_);
}

SilenceLimit::~SilenceLimit() {
  *armed_ = false;
  timer_.cancel();
}

void SilenceLimit::arm(TimePoint at) {
  timer_.expires_at(at);
  timer_.async_wait([this, armed = armed_](const boost::system::error_code& ec) {
    // A wait may complete without an error just before cancel, so the flag is tested before a
    // member is touched.
    if (ec || !*armed) return;
    if (auto next = progress_ + limit_; next > std::chrono::steady_clock::now()) arm(next);
    else stream_.Expire();
  });
}

}  // namespace ombrix::sidecars::http
