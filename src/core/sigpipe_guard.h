#pragma once
// OpenSSL writes to its socket with write(), which raises SIGPIPE (ending the process) when
// the peer has gone. While a thread holds this guard, and in the threads it starts meanwhile,
// that write fails with EPIPE instead.
#include <pthread.h>
#include <signal.h>

#include <ctime>

namespace ombrix::signals {

class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t set = pipeSet();
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeGuard() {
    // A SIGPIPE raised meanwhile waits on this thread: take it before the mask goes back.
    sigset_t set = pipeSet();
    timespec zero{0, 0};
    while (sigtimedwait(&set, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  static sigset_t pipeSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
  }
  sigset_t old_;
};

}  // namespace ombrix::signals
