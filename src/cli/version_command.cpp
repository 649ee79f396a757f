/*
 * Prints the CLI's own version and the agent's, and warns on the error stream when they differ;
 * the command succeeds either way.
 */
#include "cli/commands.h"

namespace ombrix::cli {
namespace {

CommandStatus printVersions(Context& c) {
  // An unreachable agent reads as an unknown version.
  auto agent = c.cli.rpcClient.GetAgent().value_or(ipc::Agent{});
  const std::string& mine = c.cli.version;
  c.out() << "CLI version: " << mine << (c.rt.isSandboxed ? " (sandboxed)" : "") << std::endl;
  std::string theirs = agent.Version.empty() ? "Unknown" : agent.Version;
  c.out() << "Agent version: " << theirs << (agent.IsSandboxed ? " (sandboxed)" : "") << std::endl;
  // An agent that could not be reached compares as "Unknown", so it brings up this warning too.
  if (theirs != mine)
    c.err() << "WARNING: Version mismatch between CLI (" << mine << ") and agent (" << theirs
            << "). Please restart the Ombrix app." << std::endl;
  return {};
}

}  // namespace

Command versionCommand() { return {"version", "Print versions of local Ombrix components.", {}, printVersions, {}}; }

}  // namespace ombrix::cli
