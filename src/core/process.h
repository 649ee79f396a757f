#pragma once
// Child programs run from an argument vector, never through a shell.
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
// Full path of a program found in PATH, or nullopt.
std::optional<std::string> which(const std::string& program);

}  // namespace ombrix::process
