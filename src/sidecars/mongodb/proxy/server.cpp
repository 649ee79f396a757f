/*
 * Runs a blocking MongoDB sidecar in which each accepted connection becomes one session: dial the
 * configured host, fetch the database credentials, then hand both connections to a Proxy until it
 * returns. The factory at the end packs its arguments into a ServerConfig, Listen opens the port,
 * and the accept callback enters the session handler, which reads that shared config. A step that
 * fails logs its error and returns, so the later steps do not run.
 */
#include "sidecars/mongodb/proxy/server.h"

#include "core/log.h"
#include "sidecars/mongodb/proxy/proxy.h"

namespace ombrix::sidecars::mongodb {

Result<std::unique_ptr<Server>> Server::Listen(const std::string& listenAddress, const std::string& network,
                                               ServerConfig config) {
  // The server is built on the heap before it listens because the accept callback keeps a raw
  // pointer to it; returning the unique_ptr moves ownership but not the object.
  std::unique_ptr<Server> server(new Server(std::move(config)));
  auto listener = TcpServer::Listen(
      listenAddress, network,
      [srv = server.get()](std::shared_ptr<Stream> conn, Session& session) {
        srv->handleConection(std::move(conn), session);
      },
      "Failed to accept connection");
  if (!listener) return fail(listener.error());
  server->listener = std::move(*listener);
  return server;
}

Status Server::Stop() {
  listener->Stop();
  return {};
}

void Server::handleConection(std::shared_ptr<Stream> conn, Session& session) {
  // The local connection is closed whenever the session ends (the listener owns its last reference).
  auto dialed = Stream::Dial(config.remoteHostname, config.dialTimeout);
  if (!dialed) {
    log::error("Failed to connect with remote server" + config.remoteHostname + " remote IP address", dialed.error());
    return;
  }
  std::shared_ptr<Stream> remote = *dialed;
  session.track(remote);
  // The remote goes first, then the local connection.
  struct Closer {
    Stream& remote;
    Stream& local;
    // Runs on each return below, including missing credentials. The proxy is declared later, so it
    // is destroyed before these shutdowns.
    ~Closer() {
      remote.Shutdown();
      local.Shutdown();
    }
  } closer{*remote, *conn};

  // A null authClient becomes an ordinary failed result, so it takes the same log-and-return path
  // as a store that has no credentials.
  auto creds = config.authClient ? config.authClient->GetDatabaseCredentials()
                                 : Result<auth::DatabaseCredentials>(fail("no secret store"));
  if (!creds) {
    log::error("Failed to get database credentials", creds.error());
    return;
  }
  Proxy proxy(conn, remote, std::move(creds->Username), std::move(creds->Password),
              [&session] { return session.quit(); }, config.maxMessageLength);
  if (auto st = proxy.Run(config.linkedPortUseSmartRouting, config.resourceName); !st)
    log::error("Error occurred in main.proxy.Run", st.error());
}

Result<std::unique_ptr<Sidecar>> NewServer(const std::string& listenAddress, const std::string& network,
                                           const std::string& remoteHostname, const std::string& tlsConfig,
                                           std::shared_ptr<api::ControlPlaneClient> /*apiClient*/,
                                           std::shared_ptr<auth::Auth> authClient, bool linkedPortUseSmartRouting,
                                           const std::string& resourceName) {
  ServerConfig config;
  config.remoteHostname = remoteHostname;
  config.tlsConfig = tlsConfig;
  config.linkedPortUseSmartRouting = linkedPortUseSmartRouting;
  config.resourceName = resourceName;
  config.authClient = std::move(authClient);
  auto server = Server::Listen(listenAddress, network, std::move(config));
  if (!server) return fail(server.error());
  return std::unique_ptr<Sidecar>(std::move(*server));
}

}  // namespace ombrix::sidecars::mongodb
