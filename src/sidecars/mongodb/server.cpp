#include "sidecars/mongodb/server.h"

#include "core/log.h"
#include "sidecars/common/offload.h"
#include "sidecars/mongodb/proxy.h"

namespace ombrix::sidecars::mongodb {
namespace {

constexpr const char* kRunError = "Error occurred in main.proxy.Run";

}  // namespace

asio::awaitable<void> Server::handleConnection(std::shared_ptr<AsyncStream> clientConn, AsyncSession& session) {
  auto executor = clientConn->Executor();
  Proxy proxy(clientConn, [&session] { return session.Stopping(); }, config.maxMessageLength);
  // Only a client that has spoken costs a connection to the Connector.
  auto first = co_await proxy.ReadFirstMessage(config.firstMessageWait);
  if (!first) {
    log::error(kRunError, first.error());
    co_return;
  }
  auto connectorConn = std::make_shared<AsyncStream>(executor);
  session.Track(connectorConn);
  // Both connections close when the session ends, the Connector's first.
  struct Closer {
    AsyncStream &connector, &client;
    ~Closer() {
      connector.Close();
      client.Close();
    }
  } closer{*connectorConn, *clientConn};
  if (auto st = co_await connectorConn->Connect(config.remoteHostname, config.dialTimeout); !st) {
    log::error("Failed to connect with remote server" + config.remoteHostname + " remote IP address", st.error());
    co_return;
  }
  // The secret store may block: it is asked off the event loop. A named lambda, because GCC 12
  // destroys a lambda temporary passed to a coroutine inside co_await twice.
  auto fetch = [auth = config.authClient]() -> Result<auth::DatabaseCredentials> {
    if (!auth) return fail("no secret store");
    return auth->GetDatabaseCredentials();
  };
  auto creds = co_await offload(std::move(fetch));
  if (!creds) {
    log::error("Failed to get database credentials", creds.error());
    co_return;
  }
  auto st = co_await proxy.Run(connectorConn, ConnectorLogin(std::move(creds->Username), std::move(creds->Password)),
                               config.linkedPortUseSmartRouting, config.resourceName, std::move(*first));
  if (!st) log::error(kRunError, st.error());
}

Result<std::unique_ptr<Sidecar>> NewServer(const SidecarRequest& request, const SidecarServices& services) {
  return asSidecar(Server::Listen(request.listenAddress, request.network, {connectorTargetOf(request, services)}));
}

}  // namespace ombrix::sidecars::mongodb
