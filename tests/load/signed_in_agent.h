#pragma once
// A headless agent signed in to the development control plane, in its own temporary home,
// with resources behind loopback Connectors, for loads driven through it.
#include <sys/types.h>

#include <string>
#include <vector>

#include "cli_programs.h"
#include "core/error.h"

namespace ombrix::load {

// One entry of the control plane's resource list, reached through a Connector on 127.0.0.1.
std::string connectorResource(const std::string& name, const std::string& technology, int connectorPort);

class SignedInAgent {
 public:
  // resources: entries made by connectorResource; Connector certificates are verified
  // against caFile.
  SignedInAgent(const std::vector<std::string>& resources, const std::string& caFile);

  // Starts the agent and signs in.
  Status Start();
  // `ombrix connect <name>`: the local port the proxy listens on.
  Result<int> Connect(const std::string& name);

  // The process serving the agent's socket.
  pid_t pid() const;
  std::string socketPath() const;
  e2e::Session& session() { return session_; }

 private:
  std::string caFile_;
  e2e::Session session_;
};

}  // namespace ombrix::load
