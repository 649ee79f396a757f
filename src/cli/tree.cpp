#include "cli/commands.h"

namespace ombrix::cli {

// Shown in this order: status, policy, decrypt, ls, connect, disconnect, auth, s3, s3api,
// dynamodb, ssh, version, agent.
std::vector<Command> Commands() {
  return {
      statusCommand(),
      policyCommand(),
      decryptCommand(),
      lsCommand(),
      connectCommand(),
      disconnectCommand(),
      authCommand(),
      s3Command(),
      s3apiCommand(),
      dynamodbCommand(),
      sshCommand(),
      versionCommand(),
      agentCommand(),
  };
}

}  // namespace ombrix::cli
