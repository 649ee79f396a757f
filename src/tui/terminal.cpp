/*
 * Puts a terminal into raw mode for a program and restores it on release, stop, exit or signal.
 * Start saves the settings, prepares the restoring bytes and installs the handlers, then Resume
 * switches the modes. The saved state sits in globals because signal handlers and the exit hook
 * have no object to work on, which is why only one terminal can be active at a time. gActive says
 * whether there is anything to restore, so restoring twice does nothing.
 */
#include "tui/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace ombrix::tui {
namespace {

// Shared with the signal handlers, so plain data only.
volatile sig_atomic_t gActive = 0;
int gInFd = -1;
int gOutFd = -1;
volatile sig_atomic_t gWakeFd = -1;
bool gHaveTermios = false;
termios gSaved{};
// The restoring bytes are built ahead of time, since a signal handler must not allocate memory.
char gRestoreSeq[64];
std::size_t gRestoreLen = 0;

constexpr int kTerminating[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kFatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction gOld[64];
bool gInstalled[64] = {};

// Only async-signal-safe calls.
void restoreNow() {
  if (!gActive) return;
  // Cleared first, so a signal that arrives during the restore does not start it again.
  gActive = 0;
  if (gOutFd >= 0 && gRestoreLen) {
    const char* p = gRestoreSeq;
    std::size_t left = gRestoreLen;
    while (left) {
      ssize_t n = ::write(gOutFd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  // TCSAFLUSH also discards input not yet read, so keys typed for this program do not reach the
  // next reader.
  if (gHaveTermios) ::tcsetattr(gInFd, TCSAFLUSH, &gSaved);
}

// The signal is blocked while its handler runs, so the raised one takes effect after the return.
// errno is kept for the code that was interrupted.
void onTerminate(int sig) {
  int saved = errno;
  restoreNow();
  // Then let the signal do what it would have done.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  errno = saved;
}

void onWinch(int) {
  int saved = errno;
  int fd = gWakeFd;
  if (fd >= 0) {
    char c = 'w';
    [[maybe_unused]] auto n = ::write(fd, &c, 1);
  }
  errno = saved;
}

void atExit() { restoreNow(); }

void install(int sig, void (*handler)(int), bool keepIgnored) {
  struct sigaction old{};
  ::sigaction(sig, nullptr, &old);
  // A signal the caller ignores (nohup, a background job) stays ignored.
  if (keepIgnored && old.sa_handler == SIG_IGN) return;
  struct sigaction sa{};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART lets many interrupted system calls carry on instead of failing with EINTR after a
  // resize.
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, &gOld[sig]);
  gInstalled[sig] = true;
}

void uninstall(int sig) {
  if (!gInstalled[sig]) return;
  ::sigaction(sig, &gOld[sig], nullptr);
  gInstalled[sig] = false;
}

void setRestoreSequence(bool alt) {
  std::string seq = "\x1b[0m\x1b[?25h";
  if (alt) seq += "\x1b[?1049l";
  // At most 18 bytes here, well within the 64 of the buffer.
  std::memcpy(gRestoreSeq, seq.data(), seq.size());
  gRestoreLen = seq.size();
}

}  // namespace

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

Terminal::Terminal(int inFd, int outFd, bool altScreen) : in_(inFd), out_(outFd), alt_(altScreen) {}

Terminal::~Terminal() { Stop(); }

Status Terminal::Start() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(atExit); });
  gInFd = in_;
  gOutFd = out_;
  gHaveTermios = ::isatty(in_) && ::tcgetattr(in_, &gSaved) == 0;
  setRestoreSequence(alt_);
  for (int sig : kTerminating) install(sig, onTerminate, true);
  for (int sig : kFatal) install(sig, onTerminate, false);
  install(SIGWINCH, onWinch, false);
  started_ = true;
  return Resume();
}

// Starts from the saved settings each time, so it can follow Release without reading the terminal
// again.
Status Terminal::Resume() {
  if (gHaveTermios) {
    termios raw = gSaved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // Without ISIG, Ctrl-C arrives as an input byte instead of raising SIGINT.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    // A read waits for at least one byte and has no timeout.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(in_, TCSAFLUSH, &raw) != 0) return fail(std::string("could not set raw mode: ") + std::strerror(errno));
  }
  gActive = 1;
  std::string seq = alt_ ? "\x1b[?1049h\x1b[2J\x1b[H" : "";
  seq += "\x1b[?25l";
  WriteAll(out_, seq.data(), seq.size());
  return {};
}

void Terminal::Release() { restoreNow(); }

void Terminal::Stop() {
  if (!started_) return;
  started_ = false;
  restoreNow();
  // Cleared before SIGWINCH is uninstalled, so a late resize does not write to a descriptor the
  // owner may have closed.
  gWakeFd = -1;
  for (int sig : kTerminating) uninstall(sig);
  for (int sig : kFatal) uninstall(sig);
  uninstall(SIGWINCH);
}

void Terminal::SetWakeFd(int fd) { gWakeFd = fd; }

std::pair<int, int> Terminal::Size() const {
  winsize ws{};
  // Falls back to the input when the output is redirected or reports no columns.
  if (::ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return {ws.ws_col, ws.ws_row};
  if (::ioctl(in_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return {ws.ws_col, ws.ws_row};
  return {0, 0};
}

}  // namespace ombrix::tui
