#pragma once
// OpenSSL writes to its socket with write(), which raises SIGPIPE and ends the process when the
// peer has gone. Session threads block it, so such a write fails with EPIPE instead; the threads
// they start inherit the mask.
#include <pthread.h>
#include <signal.h>

namespace ombrix::sidecars::postgres {

inline void blockSigpipeInThisThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace ombrix::sidecars::postgres
