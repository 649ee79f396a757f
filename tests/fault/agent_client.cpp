/*
 * Connects a test to the agent's socket in the session's runtime directory, and checks by pid and
 * through the CLI that the agent still serves.
 */
#include "agent_client.h"

#include <gtest/gtest.h>

#include "bounded.h"
#include "ipc/rpc_client.h"

namespace ombrix::fault {

Result<ipc::Ipc> dialAgent(const e2e::Session& s) {
  auto rpc = ipc::DialRPCContext(s.runtime() + "/OmbrixDesktopApp");
  if (!rpc) return fail(rpc.error());
  return ipc::Ipc(std::shared_ptr<ipc::Caller>(std::move(*rpc)));
}

void expectAgentAnswers(const e2e::Session& s) {
  EXPECT_TRUE(processAlive(s.agentPid())) << "the agent is gone";
  auto version = ombrix(s, {"version"});
  // Compared whole, so both numbers here must follow the program's version.
  EXPECT_EQ(version.out, "CLI version: 0.5.5\nAgent version: 0.5.5\n") << version.err;
}

}  // namespace ombrix::fault
