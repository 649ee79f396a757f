/*
 * Waits in real time, ending early when a stop is requested, and hands that out as a Ticker.
 */
#include "agent/tray/ticker.h"

#include "core/stop_wait.h"

namespace ombrix::agent::tray {
namespace {

class RealTicker : public Ticker {
 public:
  bool wait(std::stop_token stop, std::chrono::milliseconds d) override { return waitFor(stop, d); }
};

}  // namespace

std::shared_ptr<Ticker> realTicker() { return std::make_shared<RealTicker>(); }

}  // namespace ombrix::agent::tray
