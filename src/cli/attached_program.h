#pragma once
// A client tool run in the foreground of this process: its output goes straight to our
// standard output and error.
#include <string>
#include <vector>

#include "core/error.h"

namespace ombrix::cli {

struct Attached {
  // Extra "NAME=value" entries over this process's environment, for the child only.
  std::vector<std::string> env;
  // Names left out of the child's environment.
  std::vector<std::string> unset;
  // The child reads our standard input; otherwise /dev/null.
  bool withInput = false;
};

// Runs argv[0] (searched in PATH) from an argument vector and waits for it; returns its exit
// status (128 + signal number when a signal ended it).
Result<int> runAttached(const std::vector<std::string>& argv, const Attached& options);

}  // namespace ombrix::cli
