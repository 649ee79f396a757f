/*
 * Ends a process with SIGKILL at a chosen moment of its file replacement, so that a test can look
 * at what is left on disk. killAt sets inotify watches, runs the caller's start function, then
 * turns each event into a step with stepOf and counts until the wanted occurrence. A delay point
 * skips the events and goes by the clock alone. The same name test that recognises temporaries in
 * events also serves temporaryFiles, which lists those left behind.
 */
#include "write_killer.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

namespace ombrix::fault {
namespace {

// The atomic writer's temporary name: "." + base + ".tmp-XXXXXX".
bool temporary(const std::string& name) { return name.starts_with(".") && name.find(".tmp-") != std::string::npos; }

const char* stepName(KillPoint::Step s) {
  switch (s) {
    case KillPoint::Created: return "temporary created";
    case KillPoint::Written: return "temporary written";
    case KillPoint::Closed: return "temporary closed";
    case KillPoint::Renamed: return "renamed into place";
    case KillPoint::Delay: return "delay";
  }
  return "?";
}

// The step an event shows, if any.
bool stepOf(const inotify_event& e, KillPoint::Step& step) {
  // An event about the watched folder itself carries no name, and its len is 0.
  std::string name = e.len ? e.name : "";
  bool tmp = temporary(name);
  // The first three steps concern the temporary name, while a rename is reported under the final
  // name, hence the reversed test for Renamed.
  if ((e.mask & IN_CREATE) && tmp) step = KillPoint::Created;
  else if ((e.mask & IN_MODIFY) && tmp) step = KillPoint::Written;
  else if ((e.mask & IN_CLOSE_WRITE) && tmp) step = KillPoint::Closed;
  else if ((e.mask & IN_MOVED_TO) && !tmp) step = KillPoint::Renamed;
  else return false;
  return true;
}

}  // namespace

std::string KillPoint::describe() const {
  if (step == Delay) return "after " + std::to_string(delay.count()) + " us";
  return std::string("at ") + stepName(step) + " #" + std::to_string(nth);
}

std::string killAt(pid_t pid, const std::vector<std::string>& dirs, const KillPoint& point,
                   const std::function<void()>& start, std::chrono::milliseconds limit) {
  if (pid <= 0) return "nothing to kill";  // kill(-1) would reach every process we may signal
  int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // The watches are set before start() runs, so that even the first file created is seen.
  for (auto& d : dirs) ::inotify_add_watch(fd, d.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
  auto begin = std::chrono::steady_clock::now();
  start();
  std::string what;
  if (point.step == KillPoint::Delay) {
    // The delay counts from before start(), so time spent inside start() is part of it.
    std::this_thread::sleep_until(begin + point.delay);
    ::kill(pid, SIGKILL);
    what = point.describe();
  }
  std::map<KillPoint::Step, int> seen;
  while (what.empty()) {
    // The remaining time is worked out anew on each pass, so a stream of other events cannot
    // stretch the limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(begin + limit - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ::kill(pid, SIGKILL);
      what = "after the limit (" + point.describe() + " never came)";
      break;
    }
    alignas(inotify_event) char buf[8192];
    ssize_t n = ::read(fd, buf, sizeof buf);
    for (ssize_t at = 0; n > 0 && at < n && what.empty();) {
      auto* e = reinterpret_cast<inotify_event*>(buf + at);
      KillPoint::Step step = KillPoint::Delay;
      // Only the wanted step is counted: for Renamed with nth 2, the first rename makes the count
      // 1 and the second kills. The event arrives after the fact, so the process may already be
      // slightly past the step.
      if (stepOf(*e, step) && step == point.step && ++seen[step] == point.nth) {
        ::kill(pid, SIGKILL);
        what = point.describe() + " (" + e->name + ")";
      }
      // Records vary in length: a fixed header, then len bytes of name including its padding.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  ::close(fd);
  return what;
}

std::vector<std::string> temporaryFiles(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (temporary(entry.path().filename().string())) out.push_back(entry.path().string());
  return out;
}

}  // namespace ombrix::fault
