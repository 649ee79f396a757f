#pragma once
// The waits between the menu's update rounds; tests replace them with a clock they move.
#include <chrono>
#include <memory>
#include <stop_token>

namespace ombrix::agent::tray {

class Ticker {
 public:
  virtual ~Ticker() = default;
  // Waits `d`; false when stop was requested first.
  virtual bool wait(std::stop_token stop, std::chrono::milliseconds d) = 0;
};

std::shared_ptr<Ticker> realTicker();

}  // namespace ombrix::agent::tray
