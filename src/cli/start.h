#pragma once
// The command line of the executable.
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace ombrix::cli {

// Runs the agent in this process until it ends (`ombrix agent`); the process entry hands it in.
using AgentStarter = std::function<Status(bool headless)>;

// args: the full process argument vector, program name first. Returns the failure of the command
// that ran; an exit-coded failure ends the process here with its own status.
Status Start(const std::vector<std::string>& args, const std::string& service, const std::string& version,
             bool isSandboxed, AgentStarter runAgent);

}  // namespace ombrix::cli
