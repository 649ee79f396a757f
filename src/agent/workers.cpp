/*
 * Runs a worker's rounds on the calling thread, where each outcome picks the next wait.
 */
#include "agent/workers.h"

#include "core/stop_wait.h"

namespace ombrix::agent {

std::chrono::seconds workerRound(const Worker& w) {
  if (auto st = w.work(); !st) {
    if (!w.failureLine.empty()) log::error(w.failureLine, st.error());
    return kRetryWait;
  }
  if (!w.successLine.empty()) log::write(w.successLevel, w.successLine, nullptr, log::Fields::object());
  return w.interval;
}

void runWorker(const Worker& w, std::stop_token stop) {
  log::info(w.startLine);
  // A stop is noticed only between rounds; work already begun finishes first.
  while (waitFor(stop, workerRound(w))) {
  }
}

}  // namespace ombrix::agent
