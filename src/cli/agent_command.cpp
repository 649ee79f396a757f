/*
 * Defines the command that starts the agent. The request timeout is set first, because runAgent is
 * handed only the headless flag and does not return until later.
 */
#include "core/request_timeout.h"
#include "cli/commands.h"

namespace ombrix::cli {
namespace {

CommandStatus runAgent(Context& c) {
  SetRequestTimeout(c.Duration("timeout"));
  return c.rt.runAgent(c.Bool("headless"));
}

}  // namespace

Command agentCommand() {
  return {"agent",
          "Start the Ombrix agent",
          {
              {"headless", {}, FlagKind::Bool, "", "Run the agent in headless mode"},
              {"timeout", {}, FlagKind::Duration, "10s", "Set the API timeout duration"},
          },
          runAgent,
          {}};
}

}  // namespace ombrix::cli
