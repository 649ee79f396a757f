#include "sidecars/common/deadline.h"

namespace ombrix::sidecars {

Deadline::Deadline(AsyncStream& stream, std::chrono::milliseconds after) : timer_(stream.Executor()) {
  timer_.expires_after(after);
  timer_.async_wait([armed = armed_, s = &stream](const boost::system::error_code& ec) {
    if (!ec && *armed) s->Expire();
  });
}

Deadline::~Deadline() {
  *armed_ = false;
  timer_.cancel();
}

}  // namespace ombrix::sidecars
