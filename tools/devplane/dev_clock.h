#pragma once
// The control plane's notion of now: real time, or a time set by a test.
#include <mutex>
#include <optional>

#include "devplane/time_text.h"

namespace ombrix::devplane {

class DevClock {
 public:
  TimePoint now() const {
    std::lock_guard lock(mu_);
    return fixed_ ? *fixed_ : Clock::now() + offset_;
  }
  // Freezes the clock at t.
  void set(TimePoint t) {
    std::lock_guard lock(mu_);
    fixed_ = t;
  }
  // Moves the clock on, frozen or not.
  void advance(Clock::duration d) {
    std::lock_guard lock(mu_);
    if (fixed_)
      *fixed_ += d;
    else
      offset_ += d;
  }
  void useRealTime() {
    std::lock_guard lock(mu_);
    fixed_.reset();
    offset_ = {};
  }

 private:
  mutable std::mutex mu_;
  std::optional<TimePoint> fixed_;
  Clock::duration offset_{};
};

}  // namespace ombrix::devplane
