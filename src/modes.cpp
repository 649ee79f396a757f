#include "modes.h"

#include "agent/agent.h"

namespace ombrix::modes {

// Roles not built into this executable yet fail clearly rather than doing nothing.
Status startCli(const std::vector<std::string>&, const std::string&, const std::string&, bool) {
  return fail("the command line is not available in this build");
}

Status startAgent(const std::string& serviceName, const std::string& version, bool isSandboxed, bool headless) {
  return agent::Start(serviceName, version, isSandboxed, headless);
}

Status startNativeMessagingHost(bool) { return fail("the native-messaging host is not available in this build"); }

}  // namespace ombrix::modes
