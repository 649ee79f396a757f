#pragma once
// Entry points of the three roles, called by the process entry.
#include <string>
#include <vector>

#include "core/error.h"

namespace ombrix::modes {

Status startCli(const std::vector<std::string>& args, const std::string& serviceName, const std::string& version,
                bool isSandboxed);
Status startAgent(const std::string& serviceName, const std::string& version, bool isSandboxed, bool headless);
Status startNativeMessagingHost(bool isSandboxed, const std::vector<std::string>& args);

}  // namespace ombrix::modes
