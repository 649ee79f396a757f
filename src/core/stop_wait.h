#pragma once
// Background loops wait between rounds; a stop request ends the wait at once.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace ombrix {

// False when stop was requested before the time passed.
template <class Rep, class Period>
bool waitFor(std::stop_token stop, std::chrono::duration<Rep, Period> d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

}  // namespace ombrix
