/*
 * Provides the status command, which has no action of its own and only groups check-version, a
 * question to the agent about newer releases.
 */
#include "cli/commands.h"
#include "core/log.h"

namespace ombrix::cli {
namespace {

CommandStatus checkVersion(Context& c) {
  auto available = c.cli.rpcClient.IsNewVersionAvailable();
  if (!available) {
    log::error("Error checking for a new version", available.error());
    return fail(available.error());
  }
  // The sandbox test comes second because it only picks the update advice; without an update it
  // has no effect.
  if (!*available)
    c.out() << "Running the latest version." << std::endl;
  else if (c.rt.isSandboxed)
    c.out() << "New version available. Please update the app through app store." << std::endl;
  else
    c.out() << "New version available. Run `ombrix status install` to update." << std::endl;
  return {};
}

}  // namespace

Command statusCommand() {
  return {"status", "Get the status of the Ombrix App", {}, nullptr, {{"check-version", "", {}, checkVersion, {}}}};
}

}  // namespace ombrix::cli
