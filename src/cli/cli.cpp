/*
 * Builds the Cli that command actions share, by asking the agent two questions in turn. A failed
 * question is logged, not returned: the caller still gets a usable Cli, with that answer and any
 * later one left at false.
 */
#include "cli/cli.h"

#include "core/log.h"

namespace ombrix::cli {

Cli newCli(const std::string& service, const std::string& version, bool isSandboxed) {
  return newCliWith(ipc::Ipc::New(isSandboxed), service, version);
}

Cli newCliWith(ipc::Ipc rpcClient, const std::string& service, const std::string& version) {
  Cli c{std::move(rpcClient), service, version};
  auto headless = c.rpcClient.IsHeadless();
  if (!headless) {
    log::error("Failed to determine if agent is headless", headless.error());
    return c;
  }
  c.headlessAgent = *headless;
  auto apiKey = c.rpcClient.IsUsingApiKey();
  if (!apiKey) {
    log::error("Failed to determine if using API key", apiKey.error());
    return c;
  }
  c.usingApiKey = *apiKey;
  return c;
}

}  // namespace ombrix::cli
