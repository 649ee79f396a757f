#pragma once
// The frame of a proxy server that dials the Connector for each session: what it is told about
// the Connector and the resource, its listener, and the factory's last step.
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "core/error.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/common/sidecar_request.h"
#include "sidecars/common/async_server.h"

namespace ombrix::sidecars {

// What every session of such a server needs to reach the resource.
struct ConnectorTarget {
  std::string remoteHostname;  // the Connector, "host:port"
  std::string tlsConfig;
  bool linkedPortUseSmartRouting = false;
  std::string resourceName;
  std::shared_ptr<auth::Auth> authClient;
  std::chrono::milliseconds dialTimeout{10000};
  std::chrono::milliseconds firstMessageWait = kFirstMessageWait;
};

inline ConnectorTarget connectorTargetOf(const SidecarRequest& request, const SidecarServices& services) {
  return {.remoteHostname = request.remoteHost,
          .tlsConfig = request.tlsConfig,
          .linkedPortUseSmartRouting = request.smartRouting,
          .resourceName = request.resourceName,
          .authClient = services.auth};
}

// A server with configuration Config whose sessions run on the event loops. Derived (a friend)
// offers handleConnection, which gets every accepted connection, and kAcceptFailure, logged with
// each failed accept.
template <class Derived, class Config>
class ConnectorServer : public Sidecar {
 public:
  // Listening and accepting once it returns; extra goes to AsyncServer::Listen.
  template <class... Extra>
  static Result<std::unique_ptr<Derived>> Listen(const std::string& listenAddress, const std::string& network,
                                                 Config config, Extra... extra) {
    std::unique_ptr<Derived> server(new Derived(std::move(config)));
    auto listener = AsyncServer::Listen(
        listenAddress, network,
        [srv = server.get()](auto conn, auto& session) { return srv->handleConnection(std::move(conn), session); },
        Derived::kAcceptFailure, extra...);
    if (!listener) return fail(listener.error());
    server->listener = std::move(*listener);
    return server;
  }
  Status Stop() override {
    listener->Stop();
    return {};
  }
  int Port() const { return listener->port(); }

 protected:
  explicit ConnectorServer(Config config) : config(std::move(config)) {}

  Config config;
  std::unique_ptr<AsyncServer> listener;
};

// A server as the factory hands it out.
template <class Server>
Result<std::unique_ptr<Sidecar>> asSidecar(Result<std::unique_ptr<Server>> server) {
  if (!server) return fail(server.error());
  return std::unique_ptr<Sidecar>(std::move(*server));
}

}  // namespace ombrix::sidecars
