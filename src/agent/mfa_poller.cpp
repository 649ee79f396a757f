/*
 * Polls the control plane for MFA challenges and reports each new one as failed, since the
 * presence check here has no success path. The loop in run calls round, which returns the delay
 * before the next call, and processed_ carries the memory of handled challenges between rounds.
 */
#include "agent/mfa_poller.h"


#include "core/log.h"
#include "core/stop_wait.h"

namespace ombrix::agent {

Status checkUserPresence(const std::string&) {
  return fail("Touch ID is only supported on macOS - current OS: linux");
}

MfaPoller::MfaPoller(const api::ControlPlaneClient& client, api::TokenSource& tokens)
    : client_(client), tokens_(tokens) {}

MfaPoller::Clock::duration MfaPoller::round(Clock::time_point now) {
  for (auto it = processed_.begin(); it != processed_.end();) {
    // The comparison is strict: an entry exactly one hour old is kept.
    if (now - it->second > kMemory) {
      log::debug("Cleaned up old processed challenge from memory", {{"challenge_id", it->first}});
      it = processed_.erase(it);
    } else {
      ++it;
    }
  }
  auto token = tokens_.GetToken();
  if (!token || token->empty()) {
    log::debug("user not logged in -- pollMFAChallenges");
    return kRoundWait;
  }
  // Reached with a token in hand, so a signed-out agent sends no list request.
  auto challenges = client_.ListMFAChallenges(api::Context::Background());
  if (!challenges) {
    log::error("Failed to list MFA challenges", challenges.error());
    return kListFailureWait;
  }
  for (const auto& c : *challenges) {
    if (processed_.contains(c.id())) continue;
    log::info("New MFA challenge detected", {{"challenge_id", c.id()}});
    if (auto presence = checkUserPresence(c.user_message()); !presence) {
      log::error("Touch ID authentication failed", presence.error());
      auto reported =
          client_.UpdateMFAChallengeToFailed(api::Context::Background(), c.id(), presence.error().text());
      if (!reported) log::error("Failed to update MFA challenge to failed", reported.error());
    }
    // Recorded even if the report failed, so a challenge that stays listed is not retried every
    // five seconds.
    processed_[c.id()] = now;
  }
  return kRoundWait;
}

void MfaPoller::run(std::stop_token stop) {
  log::info("Starting MFA challenge poller");
  while (waitFor(stop, round(Clock::now()))) {
  }
}

}  // namespace ombrix::agent
