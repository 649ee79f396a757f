#pragma once
// The PostgreSQL (and Redshift) sidecar: a local listener whose every session dials the
// Connector, upgrades to TLS as configured, and hands both connections to a Proxy.
#include <chrono>
#include <memory>
#include <string>

#include "api/client.h"
#include "auth/auth.h"
#include "core/error.h"
#include "device/client.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/common/tcp_server.h"
#include "sidecars/postgres/pgwire/limits.h"

namespace ombrix::sidecars::postgres {

struct ServerConfig {
  std::string remoteHostname;  // the Connector, "host:port"
  std::string tlsConfig;
  std::string debugConfig;
  bool linkedPortUseSmartRouting = false;
  std::string resourceName;
  std::shared_ptr<auth::Auth> authClient;
  std::shared_ptr<device::DeviceTrustClient> deviceInfoClient;
  pgwire::Limits limits;
  std::chrono::milliseconds dialTimeout{10000};
  // Longest wait for the Connector's answer to the SSLRequest, then for the handshake.
  std::chrono::milliseconds tlsWait{10000};
};

class Server : public Sidecar {
 public:
  // Listening and accepting once it returns.
  static Result<std::unique_ptr<Server>> Listen(const std::string& listenAddress, const std::string& network,
                                                ServerConfig config);
  Status Stop() override;
  int Port() const { return listener->port(); }

 private:
  explicit Server(ServerConfig config) : config(std::move(config)) {}
  void handleConnection(std::shared_ptr<Stream> conn, Session& session);
  void refuse(const std::shared_ptr<Stream>& conn, const std::string& message);

  ServerConfig config;
  std::unique_ptr<TcpServer> listener;
};

// The agent's form: the device-information client is built from the control-plane client and the store.
Result<std::unique_ptr<Sidecar>> NewServer(const std::string& listenAddress, const std::string& network,
                                           const std::string& remoteHostname, const std::string& tlsConfig,
                                           std::shared_ptr<api::ControlPlaneClient> apiClient,
                                           const std::string& debugConfig, std::shared_ptr<auth::Auth> authClient,
                                           bool linkedPortUseSmartRouting, const std::string& resourceName);
// The same with a ready device-information client.
Result<std::unique_ptr<Sidecar>> NewServer(const std::string& listenAddress, const std::string& network,
                                           const std::string& remoteHostname, const std::string& tlsConfig,
                                           std::shared_ptr<device::DeviceTrustClient> deviceInfoClient,
                                           const std::string& debugConfig, std::shared_ptr<auth::Auth> authClient,
                                           bool linkedPortUseSmartRouting, const std::string& resourceName);

}  // namespace ombrix::sidecars::postgres
