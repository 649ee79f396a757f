#include "sidecars/postgres/server.h"

#include "agent/device_client.h"
#include "core/log.h"
#include "sidecars/postgres/error_response.h"
#include "sidecars/postgres/proxy.h"
#include "sidecars/postgres/sigpipe.h"
#include "sidecars/postgres/tls_upgrade.h"

namespace ombrix::sidecars::postgres {
namespace {

// How long a refused client may take to send its first messages.
constexpr std::chrono::seconds kRefusalWait{1};

}  // namespace

Result<std::unique_ptr<Server>> Server::Listen(const std::string& listenAddress, const std::string& network,
                                               ServerConfig config) {
  std::unique_ptr<Server> server(new Server(std::move(config)));
  auto listener = TcpServer::Listen(
      listenAddress, network,
      [srv = server.get()](std::shared_ptr<Stream> conn, Session& session) {
        srv->handleConnection(std::move(conn), session);
      },
      "Error in serve.listener.accept - Failed to accept connection");
  if (!listener) {
    log::error("Error in NewServer.net.listen", listener.error());
    return fail(listener.error());
  }
  server->listener = std::move(*listener);
  return server;
}

Status Server::Stop() {
  listener->Stop();
  return {};
}

void Server::refuse(const std::shared_ptr<Stream>& conn, const std::string& message) {
  auto response = makeErrorResponse(message);
  if (!response) {
    log::error("Failed to make error response", response.error());
    return;
  }
  // libpq no longer shows an error that answers its SSLRequest, so a client that asked for
  // encryption is refused it first and gets the error as the answer to its startup message.
  // A client that sends nothing gets the error at once.
  conn->SetReadTimeout(kRefusalWait);
  pgwire::Backend client(conn, config.limits);
  for (int i = 0; i < 3; ++i) {
    auto first = client.ReceiveStartupMessage();
    if (!first) break;
    bool encryption = std::holds_alternative<pgwire::SSLRequest>(*first) ||
                      std::holds_alternative<pgwire::GSSEncRequest>(*first);
    if (!encryption || !client.SendRaw("N")) break;
  }
  (void)conn->WriteAll(*response);
  // Closing with unread input would reset the connection and could destroy the answer
  // before the client reads it: finish sending, then let the client close.
  conn->CloseWrite();
  char sink[4096];
  for (std::size_t total = 0; total < (1u << 16);) {
    auto n = conn->ReadSome(sink, sizeof sink);
    if (!n || *n == 0) break;
    total += *n;
  }
}

void Server::handleConnection(std::shared_ptr<Stream> conn, Session& session) {
  blockSigpipeInThisThread();
  log::info("RemoteHostname: " + config.remoteHostname);
  auto dialed = Stream::Dial(config.remoteHostname, config.dialTimeout);
  if (!dialed) {
    log::error("Failed to dial remote server " + config.remoteHostname, dialed.error());
    refuse(conn, "Failed to connect with remote server: " + dialed.error().text());
    return;
  }
  std::shared_ptr<Stream> remote = *dialed;
  session.track(remote);
  // The remote goes first, then the local connection.
  struct Closer {
    Stream& remote;
    Stream& local;
    ~Closer() {
      remote.Shutdown();
      local.Shutdown();
    }
  } closer{*remote, *conn};

  auto upgraded = upgradeToTLS(remote, config.remoteHostname, config.tlsConfig, config.tlsWait);
  if (!upgraded) {
    log::error("Failed to upgrade tcp connection to tls with remote server", upgraded.error());
    refuse(conn, "Failed to upgrade tcp connection to tls with remote server: " + upgraded.error().text());
    return;
  }
  auto creds = config.authClient ? config.authClient->GetDatabaseCredentials()
                                 : Result<auth::DatabaseCredentials>(fail("no secret store"));
  if (!creds) {
    log::error("Failed to get database credentials", creds.error());
    refuse(conn, "Failed to get database credentials: " + creds.error().text());
    return;
  }
  auto proxy = NewProxy(conn, *upgraded, std::move(creds->Username), std::move(creds->Password),
                        [&session] { return session.quit(); }, config.tlsConfig, config.debugConfig,
                        config.deviceInfoClient, config.limits);
  if (auto st = proxy->Run(config.linkedPortUseSmartRouting, config.resourceName); !st)
    log::error("Error occurred in main.proxy.Run", st.error());
}

Result<std::unique_ptr<Sidecar>> NewServer(const std::string& listenAddress, const std::string& network,
                                           const std::string& remoteHostname, const std::string& tlsConfig,
                                           std::shared_ptr<device::DeviceTrustClient> deviceInfoClient,
                                           const std::string& debugConfig, std::shared_ptr<auth::Auth> authClient,
                                           bool linkedPortUseSmartRouting, const std::string& resourceName) {
  ServerConfig config;
  config.remoteHostname = remoteHostname;
  config.tlsConfig = tlsConfig;
  config.debugConfig = debugConfig;
  config.linkedPortUseSmartRouting = linkedPortUseSmartRouting;
  config.resourceName = resourceName;
  config.authClient = std::move(authClient);
  config.deviceInfoClient = std::move(deviceInfoClient);
  auto server = Server::Listen(listenAddress, network, std::move(config));
  if (!server) return fail(server.error());
  return std::unique_ptr<Sidecar>(std::move(*server));
}

Result<std::unique_ptr<Sidecar>> NewServer(const std::string& listenAddress, const std::string& network,
                                           const std::string& remoteHostname, const std::string& tlsConfig,
                                           std::shared_ptr<api::ControlPlaneClient> apiClient,
                                           const std::string& debugConfig, std::shared_ptr<auth::Auth> authClient,
                                           bool linkedPortUseSmartRouting, const std::string& resourceName) {
  auto deviceInfoClient = agent::newDeviceInfoClient(std::move(apiClient), authClient);
  return NewServer(listenAddress, network, remoteHostname, tlsConfig, std::move(deviceInfoClient), debugConfig,
                   std::move(authClient), linkedPortUseSmartRouting, resourceName);
}

}  // namespace ombrix::sidecars::postgres
