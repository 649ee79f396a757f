#include "sidecars/postgres/server.h"

#include "core/log.h"
#include "core/sigpipe_guard.h"
#include "sidecars/postgres/error_response.h"
#include "sidecars/postgres/proxy.h"
#include "sidecars/postgres/tls_upgrade.h"

namespace ombrix::sidecars::postgres {
namespace {

// How long a refused client may take to send its first messages.
constexpr std::chrono::seconds kRefusalWait{1};

}  // namespace

Result<std::unique_ptr<Server>> Server::Listen(const std::string& listenAddress, const std::string& network,
                                               ServerConfig config) {
  auto server = ConnectorServer::Listen(listenAddress, network, std::move(config));
  if (!server) log::error("Error in NewServer.net.listen", server.error());
  return server;
}

void Server::refuse(const std::shared_ptr<Stream>& clientConn, const std::string& message) {
  auto response = makeErrorResponse(message);
  if (!response) {
    log::error("Failed to make error response", response.error());
    return;
  }
  // libpq no longer shows an error that answers its SSLRequest, so a client that asked for
  // encryption is refused it first and gets the error as the answer to its startup message.
  // A client that sends nothing gets the error at once.
  clientConn->SetReadTimeout(kRefusalWait);
  codec::Backend client(clientConn, config.limits);
  for (int i = 0; i < 3; ++i) {
    auto first = client.ReceiveStartupMessage();
    if (!first) break;
    bool encryption = std::holds_alternative<codec::SSLRequest>(*first) ||
                      std::holds_alternative<codec::GSSEncRequest>(*first);
    if (!encryption || !client.SendRaw("N")) break;
  }
  (void)clientConn->WriteAll(*response);
  // Closing with unread input would reset the connection and could destroy the answer
  // before the client reads it: finish sending, then let the client close.
  clientConn->CloseWrite();
  char sink[4096];
  for (std::size_t total = 0; total < (1u << 16);) {
    auto n = clientConn->ReadSome(sink, sizeof sink);
    if (!n || *n == 0) break;
    total += *n;
  }
}

void Server::handleConnection(std::shared_ptr<Stream> clientConn, Session& session) {
  signals::SigpipeGuard sigpipeGuard;
  log::info("RemoteHostname: " + config.remoteHostname);
  auto dialed = Stream::Dial(config.remoteHostname, config.dialTimeout);
  if (!dialed) {
    log::error("Failed to dial remote server " + config.remoteHostname, dialed.error());
    refuse(clientConn, "Failed to connect with remote server: " + dialed.error().text());
    return;
  }
  std::shared_ptr<Stream> connectorConn = *dialed;
  session.track(connectorConn);
  SessionCloser closer{*connectorConn, *clientConn};

  auto upgraded = upgradeToTLS(connectorConn, config.remoteHostname, config.tlsConfig, config.tlsWait);
  if (!upgraded) {
    log::error("Failed to upgrade tcp connection to tls with remote server", upgraded.error());
    refuse(clientConn, "Failed to upgrade tcp connection to tls with remote server: " + upgraded.error().text());
    return;
  }
  auto creds = config.authClient ? config.authClient->GetDatabaseCredentials()
                                 : Result<auth::DatabaseCredentials>(fail("no secret store"));
  if (!creds) {
    log::error("Failed to get database credentials", creds.error());
    refuse(clientConn, "Failed to get database credentials: " + creds.error().text());
    return;
  }
  auto proxy = NewProxy(clientConn, *upgraded, std::move(creds->Username), std::move(creds->Password),
                        [&session] { return session.quit(); }, config.tlsConfig, config.debugConfig,
                        config.deviceInfoClient, config.limits);
  if (auto st = proxy->Run(config.linkedPortUseSmartRouting, config.resourceName); !st)
    log::error("Error occurred in main.proxy.Run", st.error());
}

Result<std::unique_ptr<Sidecar>> NewServer(const SidecarRequest& request, const SidecarServices& services) {
  ServerConfig config{connectorTargetOf(request, services), request.debugConfig, services.deviceInfo, {}};
  return asSidecar(Server::Listen(request.listenAddress, request.network, std::move(config)));
}

}  // namespace ombrix::sidecars::postgres
