#pragma once
// One invocation: the command line parsed against the command table, then the chosen action.
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/runtime.h"
#include "core/error.h"

namespace ombrix::cli {

inline constexpr const char* kAppUsage = "the Ombrix CLI and agent";
inline constexpr const char* kAgentUnreachable =
    "WARNING: CLI cannot connect to the Ombrix app. Please make sure the Ombrix app is running.";

struct Outcome {
  // A plain failure (bad command line, failed action): logged by the process, which exits with 1.
  Status status;
  // Set for an exit-coded failure: its text is already shown; the process exits with this at once.
  std::optional<int> exitCode;
};

// argv: the full process argument vector, program name first. Help and version requests and
// command-line errors are answered without contacting the agent.
Outcome Run(const std::vector<Command>& commands, const std::vector<std::string>& argv, Runtime& rt);

}  // namespace ombrix::cli
