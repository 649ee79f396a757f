#pragma once
// Answers multi-factor challenges: this platform has no user-presence check, so each
// new challenge is reported as failed once, then remembered for an hour.
#include <chrono>
#include <map>
#include <stop_token>
#include <string>

#include "api/client.h"
#include "api/session_store.h"

namespace ombrix::agent {

class MfaPoller {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kRoundWait{5};
  static constexpr std::chrono::seconds kListFailureWait{1};
  static constexpr std::chrono::hours kMemory{1};

  MfaPoller(const api::ControlPlaneClient& client, api::TokenSource& tokens);

  // One round at `now`; returns how long to wait before the next.
  Clock::duration round(Clock::time_point now);
  // Forever, until stop is requested.
  void run(std::stop_token stop);

  const std::map<std::string, Clock::time_point>& processed() const { return processed_; }

 private:
  const api::ControlPlaneClient& client_;
  api::TokenSource& tokens_;
  std::map<std::string, Clock::time_point> processed_;
};

// The platform's user-presence check; unavailable here.
Status checkUserPresence(const std::string& reason);

}  // namespace ombrix::agent
