#include "cli/commands.h"

namespace ombrix::cli {

// Shown in this order: status, policy, decrypt, ls, connect, disconnect, auth, s3, s3api,
// dynamodb, ssh, version, agent.
std::vector<Command> Commands() {
  return {
      statusCommand(),
      authCommand(),
      versionCommand(),
      agentCommand(),
  };
}

}  // namespace ombrix::cli
