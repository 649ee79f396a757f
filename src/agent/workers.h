#pragma once
// The agent's background refreshers: each runs forever in its own thread, retrying soon
// after a failure and waiting long after a success.
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "core/error.h"
#include "core/log.h"

namespace ombrix::agent {

inline constexpr std::chrono::seconds kRetryWait{10};
inline constexpr std::chrono::hours kCredentialsInterval{1};
inline constexpr std::chrono::hours kDeviceKeyInterval{1};
inline constexpr std::chrono::hours kSshKeyInterval{18};
inline constexpr std::chrono::hours kAwsFilesInterval{1};

struct Worker {
  std::string startLine;  // logged once at info level
  std::function<Status()> work;
  log::Level successLevel = log::Level::Info;
  std::string successLine;  // empty: nothing logged
  std::chrono::seconds interval{};
  // Logged with the error after a failed round; empty: the round logged its own failure.
  std::string failureLine = "Could not recover even after retries";
};

// Runs rounds until stop is requested; the first round at once.
void runWorker(const Worker& worker, std::stop_token stop);
// One round; returns the wait before the next.
std::chrono::seconds workerRound(const Worker& worker);

}  // namespace ombrix::agent
