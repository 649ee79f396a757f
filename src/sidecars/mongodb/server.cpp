#include "sidecars/mongodb/server.h"

#include "core/log.h"
#include "sidecars/mongodb/conn_stream.h"
#include "sidecars/mongodb/proxy.h"

namespace ombrix::sidecars::mongodb {

void Server::handleConnection(std::shared_ptr<Stream> conn, Session& session) {
  // The local connection is closed whenever the session ends (the listener owns its last reference).
  // Only a client that has spoken costs a connection to the Connector.
  auto front = std::make_shared<ConnStream>(conn);
  codec::MongoConn reader(front, config.maxMessageLength);
  conn->SetReadDeadline(std::chrono::steady_clock::now() + config.firstMessageWait);
  auto first = reader.ReadMessage();
  conn->SetReadDeadline(std::nullopt);
  if (!first) {
    log::error("Error occurred in main.proxy.Run", first.error());
    return;
  }
  auto dialed = Stream::Dial(config.remoteHostname, config.dialTimeout);
  if (!dialed) {
    log::error("Failed to connect with remote server" + config.remoteHostname + " remote IP address", dialed.error());
    return;
  }
  std::shared_ptr<Stream> remote = *dialed;
  session.track(remote);
  SessionCloser closer{*remote, *conn};

  auto creds = config.authClient ? config.authClient->GetDatabaseCredentials()
                                 : Result<auth::DatabaseCredentials>(fail("no secret store"));
  if (!creds) {
    log::error("Failed to get database credentials", creds.error());
    return;
  }
  Proxy proxy(front, conn, remote, std::move(creds->Username), std::move(creds->Password),
              [&session] { return session.quit(); }, config.maxMessageLength);
  if (auto st = proxy.Run(config.linkedPortUseSmartRouting, config.resourceName, std::move(*first)); !st)
    log::error("Error occurred in main.proxy.Run", st.error());
}

Result<std::unique_ptr<Sidecar>> NewServer(const SidecarRequest& request, const SidecarServices& services) {
  return asSidecar(Server::Listen(request.listenAddress, request.network, {connectorTargetOf(request, services)}));
}

}  // namespace ombrix::sidecars::mongodb
