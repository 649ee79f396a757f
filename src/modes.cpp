#include "modes.h"

namespace ombrix::modes {

// Roles not built into this executable yet fail clearly rather than doing nothing.
Status startCli(const std::vector<std::string>&, const std::string&, const std::string&, bool) {
  return fail("the command line is not available in this build");
}

Status startAgent(const std::string&, const std::string&, bool, bool) {
  return fail("the agent is not available in this build");
}

Status startNativeMessagingHost(bool) { return fail("the native-messaging host is not available in this build"); }

}  // namespace ombrix::modes
