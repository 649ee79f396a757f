#pragma once
// Kills a process at a chosen step of its replacing a file in the watched folders (a temporary
// file beside it created, written, closed, renamed into place), or after a delay.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ombrix::fault {

struct KillPoint {
  enum Step { Created, Written, Closed, Renamed, Delay } step;
  int nth = 1;                              // that step's nth occurrence in any watched folder
  std::chrono::microseconds delay{0};       // Delay only: counted from the start
  std::string describe() const;
};

// Watches dirs (each must exist), runs start, and sends SIGKILL to pid at the point or, when the
// point never comes, once limit has passed. Returns what happened ("Renamed #1 (config)", ...).
std::string killAt(pid_t pid, const std::vector<std::string>& dirs, const KillPoint& point,
                   const std::function<void()>& start, std::chrono::milliseconds limit);

// Files named like the writer's temporaries in dir.
std::vector<std::string> temporaryFiles(const std::string& dir);

}  // namespace ombrix::fault
