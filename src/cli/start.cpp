/*
 * Builds the runtime, runs the command table on the arguments and turns the outcome into a
 * returned status or a process exit.
 */
#include "cli/start.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/commands.h"
#include "cli/parser.h"

namespace ombrix::cli {

Status Start(const std::vector<std::string>& args, const std::string& service, const std::string& version,
             bool isSandboxed, AgentStarter runAgent) {
  Runtime rt = systemRuntime(service, version, isSandboxed, std::move(runAgent));
  auto outcome = Run(Commands(), args, rt);
  if (outcome.exitCode) {
    std::cout.flush();
    std::cerr.flush();
    // std::exit does not destroy locals, so rt is not torn down on this path.
    std::exit(*outcome.exitCode);
  }
  return outcome.status;
}

}  // namespace ombrix::cli
