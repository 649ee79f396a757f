/*
 * Serves the MySQL sidecar's client connections by giving each a Proxy. The server owns one key
 * that sessions borrow by reference, so the destructor runs Stop before the members go.
 * handleConnection fetches the credentials, builds the proxy and awaits its run; a failure at any
 * of these steps is logged and ends that session only.
 */
#include "sidecars/mysql/server.h"

#include "core/log.h"
#include "sidecars/common/offload.h"
#include "sidecars/mysql/proxy.h"

namespace ombrix::sidecars::mysql {

Result<std::unique_ptr<Sidecar>> NewServer(const SidecarRequest& request, const SidecarServices& services) {
  return asSidecar(Server::Listen(request.listenAddress, request.network, connectorTargetOf(request, services)));
}

Server::Server(ConnectorTarget target) : ConnectorServer(std::move(target)), key(std::make_unique<ServerKey>()) {}

// Sessions use the key: they end before it goes.
Server::~Server() { (void)Stop(); }

Status Server::Stop() {
  // Sessions still waiting for the key are released at once.
  key->Stop();
  // Without a listener there is nothing else to stop, and the result is success.
  return listener ? ConnectorServer::Stop() : Status{};
}

asio::awaitable<void> Server::handleConnection(std::shared_ptr<AsyncStream> conn, AsyncSession& session) {
  log::info("RemoteHostname: " + config.remoteHostname);
  if (!config.authClient) {
    log::error("Failed to get database credentials", Error("no secret store"));
    co_return;
  }
  // The secret store may block: it is asked off the event loop.
  auto fetch = [auth = config.authClient] { return auth->GetDatabaseCredentials(); };
  // fetch holds its own copy of authClient rather than a reference to this server.
  auto creds = co_await offload(std::move(fetch));
  if (!creds) {
    log::error("Failed to get database credentials", creds.error());
    co_return;
  }
  // Connection ids start at 1 and are used up only once the credentials are there. The counter is
  // atomic because sessions can run on different event loops.
  ProxySettings settings{.remoteHostname = config.remoteHostname,
                         .username = std::move(creds->Username),
                         .password = std::move(creds->Password),
                         .tlsConfig = config.tlsConfig,
                         .connectionId = nextConnectionId++,
                         .dialTimeout = config.dialTimeout,
                         .firstMessageWait = config.firstMessageWait};
  auto proxy = co_await Proxy::New(std::move(conn), *key, session, std::move(settings));
  if (!proxy) {
    log::error("Failed to create proxy", proxy.error());
    co_return;
  }
  if (auto st = co_await (*proxy)->Run(); !st) log::error("Error occurred in main.proxy.Run", st.error());
}

}  // namespace ombrix::sidecars::mysql
