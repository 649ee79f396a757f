/*
 * Each accepted client connection becomes a Proxy that is handed a callback for reaching the
 * Connector instead of a ready connection. When the Proxy calls it, connectUpstream dials,
 * upgrades to TLS and fetches the database credentials, in that order. The first step to fail is
 * logged and ends the chain with an error that names the step. NewServer builds the configuration
 * from a request and wraps the listener as a Sidecar.
 */
#include "sidecars/postgres/server.h"

#include "core/log.h"
#include "sidecars/common/offload.h"
#include "sidecars/postgres/tls_upgrade.h"

namespace ombrix::sidecars::postgres {

Result<std::unique_ptr<Server>> Server::Listen(const std::string& listenAddress, const std::string& network,
                                               ServerConfig config) {
  // Copied out first, so the call does not read config in one argument while another moves from
  // it; the evaluation order of arguments is not fixed.
  std::size_t maxSessions = config.maxSessions;
  auto server = ConnectorServer::Listen(listenAddress, network, std::move(config), maxSessions);
  if (!server) log::error("Error in NewServer.net.listen", server.error());
  return server;
}

asio::awaitable<Result<Upstream>> Server::connectUpstream(AsyncSession& session, asio::any_io_executor executor) {
  log::info("RemoteHostname: " + config.remoteHostname);
  auto connectorConn = std::make_shared<AsyncStream>(executor);
  // Registered before the first co_await, so the session already knows this stream while the dial,
  // the TLS exchange or the credential lookup is pending.
  session.Track(connectorConn);
  if (auto st = co_await connectorConn->Connect(config.remoteHostname, config.dialTimeout); !st) {
    log::error("Failed to dial remote server " + config.remoteHostname, st.error());
    co_return fail("Failed to connect with remote server: " + st.error().text());
  }
  if (auto st = co_await upgradeToTLS(*connectorConn, config.remoteHostname, config.tlsConfig, config.tlsWait); !st) {
    log::error("Failed to upgrade tcp connection to tls with remote server", st.error());
    co_return fail("Failed to upgrade tcp connection to tls with remote server: " + st.error().text());
  }
  // The secret store may block: it is asked off the event loop.
  auto creds = co_await offload([auth = config.authClient]() -> Result<auth::DatabaseCredentials> {
    // A null store becomes an ordinary failure here, which the caller reports under the
    // credentials prefix, instead of a null dereference.
    if (!auth) return fail("no secret store");
    return auth->GetDatabaseCredentials();
  });
  if (!creds) {
    log::error("Failed to get database credentials", creds.error());
    co_return fail("Failed to get database credentials: " + creds.error().text());
  }
  co_return Upstream{std::move(connectorConn), std::move(creds->Username), std::move(creds->Password)};
}

asio::awaitable<void> Server::handleConnection(std::shared_ptr<AsyncStream> clientConn, AsyncSession& session) {
  // Read before clientConn is moved into the Proxy below. The callbacks hold session by reference,
  // so it must outlive the co_await on Run.
  auto executor = clientConn->Executor();
  Proxy proxy(
      std::move(clientConn), [this, &session, executor] { return connectUpstream(session, executor); },
      [&session] { return session.Stopping(); },
      {config.tlsConfig, config.debugConfig, config.deviceInfoClient, config.limits, config.startupWait});
  if (auto st = co_await proxy.Run(config.linkedPortUseSmartRouting, config.resourceName); !st)
    log::error("Error occurred in main.proxy.Run", st.error());
}

Result<std::unique_ptr<Sidecar>> NewServer(const SidecarRequest& request, const SidecarServices& services) {
  // Fills the ConnectorTarget base and the first three members in declaration order; the two waits
  // and maxSessions keep their defaults.
  ServerConfig config{connectorTargetOf(request, services), request.debugConfig, services.deviceInfo, {}};
  return asSidecar(Server::Listen(request.listenAddress, request.network, std::move(config)));
}

}  // namespace ombrix::sidecars::postgres
