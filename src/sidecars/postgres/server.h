#pragma once
// The PostgreSQL (and Redshift) sidecar: a local listener whose every session dials the
// Connector, upgrades to TLS as configured, and hands both connections to a Proxy.
#include <chrono>
#include <memory>
#include <string>

#include "auth/auth.h"
#include "core/error.h"
#include "device/client.h"
#include "sidecars/common/connector_server.h"
#include "sidecars/postgres/codec/limits.h"

namespace ombrix::sidecars::postgres {

struct ServerConfig : ConnectorTarget {
  std::string debugConfig;
  std::shared_ptr<device::DeviceTrustClient> deviceInfoClient;
  codec::Limits limits;
  // Longest wait for the Connector's answer to the SSLRequest, then for the handshake.
  std::chrono::milliseconds tlsWait{10000};
};

class Server : public ConnectorServer<Server, ServerConfig> {
 public:
  // The frame's, with a failure to listen logged.
  static Result<std::unique_ptr<Server>> Listen(const std::string& listenAddress, const std::string& network,
                                                ServerConfig config);

 private:
  friend ConnectorServer;
  static constexpr const char* kAcceptFailure = "Error in serve.listener.accept - Failed to accept connection";
  using ConnectorServer::ConnectorServer;
  void handleConnection(std::shared_ptr<Stream> clientConn, Session& session);
  void refuse(const std::shared_ptr<Stream>& clientConn, const std::string& message);
};

// The one factory form of every proxy kind (SidecarFactory).
Result<std::unique_ptr<Sidecar>> NewServer(const SidecarRequest& request, const SidecarServices& services);

}  // namespace ombrix::sidecars::postgres
