#pragma once
// What every command action shares: the agent connection and what the agent said at start-up.
#include <string>

#include "ipc/ipc_client.h"

namespace ombrix::cli {

struct Cli {
  ipc::Ipc rpcClient;
  std::string service;
  std::string version;
  bool headlessAgent = false;
  bool usingApiKey = false;
};

// Opens the agent connection (the stand-by client when no agent answers) and asks the agent
// whether it runs headless and whether it is signed in with an API key.
Cli newCli(const std::string& service, const std::string& version, bool isSandboxed);
// The same over a given connection.
Cli newCliWith(ipc::Ipc rpcClient, const std::string& service, const std::string& version);

}  // namespace ombrix::cli
