#pragma once
// Child programs run from an argument vector, never through a shell.
#include <spawn.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace ombrix::process {

struct Options {
  // Extra "NAME=value" entries over the current environment.
  std::vector<std::string> env;
  std::optional<std::string> stdinData;  // nullopt: /dev/null
  bool captureStdout = true;
  bool captureStderr = false;  // otherwise inherited
  // Standard output and error go to /dev/null (tools that leave a helper process behind).
  bool discardOutput = false;
};

struct Outcome {
  int exitCode = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs argv[0] (searched in PATH) and waits for it.
Result<Outcome> run(const std::vector<std::string>& argv, const Options& options = {});
// Starts argv[0] without waiting (opener programs); the child is reaped in the background.
Status spawnDetached(const std::vector<std::string>& argv);
// Spawn attributes that give a child the default action for the signals this process
// ignores (SIGPIPE): a child must not inherit our choices.
class ChildAttributes {
 public:
  ChildAttributes();
  ~ChildAttributes();
  ChildAttributes(const ChildAttributes&) = delete;
  ChildAttributes& operator=(const ChildAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// The current environment with extra "NAME=value" entries on top; a later entry wins.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra);

// Full path of a program found in PATH, or nullopt.
std::optional<std::string> which(const std::string& program);

}  // namespace ombrix::process
