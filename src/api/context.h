#pragma once
// The limit a control-plane call runs under: an optional deadline and a stop request.
#include <chrono>
#include <optional>
#include <stop_token>

namespace ombrix::api {

struct Context {
  using Clock = std::chrono::steady_clock;

  std::optional<Clock::time_point> deadline;
  std::stop_token stop;

  // No deadline, never stopped.
  static Context Background() { return {}; }
  static Context WithTimeout(Clock::duration limit) { return Context{Clock::now() + limit, {}}; }

  // The earlier of this context's deadline and now + limit; the stop request is kept.
  Context withTimeout(Clock::duration limit) const {
    auto candidate = Clock::now() + limit;
    Context c = *this;
    if (!c.deadline || candidate < *c.deadline) c.deadline = candidate;
    return c;
  }

  bool stopped() const { return stop.stop_requested(); }
  bool expired() const { return deadline && Clock::now() >= *deadline; }
};

inline constexpr const char* kDeadlineExceeded = "context deadline exceeded";
inline constexpr const char* kCanceled = "context canceled";

}  // namespace ombrix::api
