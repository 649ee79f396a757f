#pragma once
// The first of the reports a session's pumps make when they end.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace ombrix::sidecars {

// Holds the first report; later ones are dropped, so no pump ever blocks on it.
template <class T>
class FirstReport {
 public:
  void report(T value) {
    std::lock_guard lock(mu_);
    if (!first_) first_ = std::move(value);
    cv_.notify_all();
  }
  // The first report. With `quit`, it is asked every quarter second, and nullopt is returned
  // once it says the server is stopping.
  std::optional<T> wait(const std::function<bool()>& quit = {}) {
    std::unique_lock lock(mu_);
    for (;;) {
      if (first_) return first_;
      if (!quit) {
        cv_.wait(lock, [&] { return first_.has_value(); });
      } else {
        if (quit()) return std::nullopt;
        cv_.wait_for(lock, std::chrono::milliseconds(250));
      }
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> first_;
};

}  // namespace ombrix::sidecars
