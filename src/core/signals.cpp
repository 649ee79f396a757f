#include "core/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace ombrix::signals {
namespace {

int gPipe[2] = {-1, -1};
std::once_flag gOnce;

void onSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] auto n = ::write(gPipe[1], &b, 1);
  errno = saved;
}

void openPipe() {
  if (::pipe2(gPipe, O_CLOEXEC) != 0) return;
  ::fcntl(gPipe[1], F_SETFL, O_NONBLOCK);
}

}  // namespace

void catchTermination() {
  std::call_once(gOnce, openPipe);
  struct sigaction sa{};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

int waitTermination() {
  std::call_once(gOnce, openPipe);
  unsigned char b = 0;
  for (;;) {
    // Wait in poll, not in read: a runtime that defers signal handlers to its next call
    // (ThreadSanitizer's) runs ours only from inside a wait it knows blocks.
    pollfd p{gPipe[0], POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno == EINTR) continue;
    ssize_t n = ::read(gPipe[0], &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    return SIGTERM;
  }
}

void requestTermination() {
  std::call_once(gOnce, openPipe);
  onSignal(SIGTERM);
}

}  // namespace ombrix::signals
