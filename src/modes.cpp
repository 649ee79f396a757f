/*
 * Forwards each role to the module that runs it and hands the returned Status back unchanged.
 */
#include "modes.h"

#include "agent/agent.h"
#include "nativemessaging/host.h"
#include "cli/start.h"

namespace ombrix::modes {

Status startCli(const std::vector<std::string>& args, const std::string& serviceName, const std::string& version,
                bool isSandboxed) {
  // The lambda copies its captures, so it stays valid even if it is called after this function's
  // arguments are gone. Only headless is left to the caller.
  return cli::Start(args, serviceName, version, isSandboxed, [=](bool headless) {
    return agent::Start(serviceName, version, isSandboxed, headless);
  });
}

Status startAgent(const std::string& serviceName, const std::string& version, bool isSandboxed, bool headless) {
  return agent::Start(serviceName, version, isSandboxed, headless);
}

// Roles not built into this executable yet fail clearly rather than doing nothing.
Status startNativeMessagingHost(bool isSandboxed, const std::vector<std::string>& args) {
  return nativemessaging::Start(isSandboxed, args);
}

}  // namespace ombrix::modes
