#include "sidecars/mongodb/server.h"

#include "core/log.h"
#include "sidecars/mongodb/proxy.h"

namespace ombrix::sidecars::mongodb {

void Server::handleConnection(std::shared_ptr<Stream> conn, Session& session) {
  // The local connection is closed whenever the session ends (the listener owns its last reference).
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
  Proxy proxy(conn, remote, std::move(creds->Username), std::move(creds->Password),
              [&session] { return session.quit(); }, config.maxMessageLength);
  if (auto st = proxy.Run(config.linkedPortUseSmartRouting, config.resourceName); !st)
    log::error("Error occurred in main.proxy.Run", st.error());
}

Result<std::unique_ptr<Sidecar>> NewServer(const SidecarRequest& request, const SidecarServices& services) {
  return asSidecar(Server::Listen(request.listenAddress, request.network, {connectorTargetOf(request, services)}));
}

}  // namespace ombrix::sidecars::mongodb
