#include "crash_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "corpus.h"

// Only in sanitizer builds; the plain replay build has none.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*)(void));

// GCC's undefined-behaviour runtime is a library of its own that never calls the address
// sanitizer's death callback: its reports end in abort() instead, which the guard sees.
extern "C" const char* __ubsan_default_options() { return "abort_on_error=1:halt_on_error=1:print_stacktrace=1"; }

namespace ombrix::fuzz {
namespace {

char gDir[4096];
const std::uint8_t* gData = nullptr;
std::size_t gSize = 0;
const char* gLabel = nullptr;
std::atomic<bool> gSaved{false};
volatile sig_atomic_t gTicks = 0;  // seconds the current input has been running
unsigned gTimeout = 0;

void say(const char* s) { (void)!::write(2, s, std::strlen(s)); }

// Async-signal-safe: runs inside signal handlers and the sanitizers' death callback.
void saveInput(const char* kind) {
  if (gData == nullptr && gLabel == nullptr) return;
  if (gSaved.exchange(true)) return;
  say("\n==fuzz== ");
  say(kind);
  if (gLabel != nullptr) {
    say(" while running ");
    say(gLabel);
    say("\n");
    return;
  }
  if (gDir[0] == '\0') {
    say(" (input not saved: no output folder)\n");
    return;
  }
  char name[17];
  hashName(gData, gSize, name);
  char path[sizeof gDir + 64];
  std::size_t n = std::strlen(gDir);
  std::memcpy(path, gDir, n);
  const char* prefix = std::strcmp(kind, "TIMEOUT") == 0 ? "/timeout-" : "/crash-";
  std::memcpy(path + n, prefix, std::strlen(prefix));
  n += std::strlen(prefix);
  std::memcpy(path + n, name, 17);
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    for (std::size_t off = 0; off < gSize;) {
      ssize_t w = ::write(fd, gData + off, gSize - off);
      if (w <= 0) break;
      off += static_cast<std::size_t>(w);
    }
    ::close(fd);
  }
  say(": input written to ");
  say(path);
  say("\n");
}

void onDeath() { saveInput("CRASH"); }

void onSignal(int sig) {
  saveInput(sig == SIGABRT ? "CRASH (abort)" : "CRASH (signal)");
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void onTick(int) {
  if (gData == nullptr || gTimeout == 0) return;
  sig_atomic_t ticks = gTicks + 1;
  gTicks = ticks;
  if (static_cast<unsigned>(ticks) < gTimeout) return;
  saveInput("TIMEOUT");
  say("==fuzz== one input ran longer than the time limit\n");
  ::_exit(70);
}

}  // namespace

void installCrashGuard(const std::string& crashDir, unsigned timeoutSeconds) {
  std::size_t n = std::min(crashDir.size(), sizeof gDir - 1);
  std::memcpy(gDir, crashDir.data(), n);
  gDir[n] = '\0';
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(onDeath);
  // SIGSEGV, SIGBUS and SIGFPE stay with the sanitizer, whose report ends in the death callback.
  for (int sig : {SIGABRT, SIGILL}) {
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
  gTimeout = timeoutSeconds;
  if (timeoutSeconds > 0) {
    struct sigaction sa{};
    sa.sa_handler = onTick;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    itimerval every{{1, 0}, {1, 0}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
}

void setCurrentInput(const std::uint8_t* data, std::size_t size, const char* label) {
  gTicks = 0;
  gData = data;
  gSize = size;
  gLabel = label;
}

void clearCurrentInput() {
  gData = nullptr;
  gLabel = nullptr;
}

bool crashed() { return gSaved.load(); }

}  // namespace ombrix::fuzz
