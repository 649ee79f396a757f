#pragma once
// The MongoDB sidecar: a local listener whose every session dials the Connector in the
// clear and hands both connections to a Proxy.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "auth/auth.h"
#include "core/error.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/common/tcp_server.h"
#include "sidecars/mongodb/wire/mongo_conn.h"

namespace ombrix::api {
class ControlPlaneClient;
}

namespace ombrix::sidecars::mongodb {

struct ServerConfig {
  std::string remoteHostname;  // the Connector, "host:port"
  std::string tlsConfig;       // kept, not used: the Connector is always reached in the clear
  bool linkedPortUseSmartRouting = false;
  std::string resourceName;
  std::shared_ptr<auth::Auth> authClient;
  std::chrono::milliseconds dialTimeout{10000};
  std::size_t maxMessageLength = wire::kMaxMessageLength;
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
  void handleConection(std::shared_ptr<Stream> conn, Session& session);

  ServerConfig config;
  std::unique_ptr<TcpServer> listener;
};

// apiClient is taken for the common signature and not used; it may be null.
Result<std::unique_ptr<Sidecar>> NewServer(const std::string& listenAddress, const std::string& network,
                                           const std::string& remoteHostname, const std::string& tlsConfig,
                                           std::shared_ptr<api::ControlPlaneClient> apiClient,
                                           std::shared_ptr<auth::Auth> authClient, bool linkedPortUseSmartRouting,
                                           const std::string& resourceName);

}  // namespace ombrix::sidecars::mongodb
