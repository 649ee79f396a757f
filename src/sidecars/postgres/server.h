#pragma once
// The PostgreSQL (and Redshift) sidecar: a local listener whose every session, once the client's
// first message is in, dials the Connector, upgrades to TLS as configured, and runs a Proxy.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "auth/auth.h"
#include "core/error.h"
#include "device/client.h"
#include "sidecars/common/async_server.h"
#include "sidecars/common/connector_server.h"
#include "sidecars/postgres/codec/limits.h"
#include "sidecars/postgres/proxy.h"

namespace ombrix::sidecars::postgres {

struct ServerConfig : ConnectorTarget {
  std::string debugConfig;
  std::shared_ptr<device::DeviceTrustClient> deviceInfoClient;
  codec::Limits limits;
  // Longest wait for the Connector's answer to the SSLRequest, then for the handshake.
  std::chrono::milliseconds tlsWait{10000};
  // Longest wait for a client's first messages; no Connector is dialed before they are in.
  std::chrono::milliseconds startupWait{10000};
  std::size_t maxSessions = kMaxSessions;
};

class Server : public ConnectorServer<Server, ServerConfig> {
 public:
  // The frame's, with a failure to listen logged.
  static Result<std::unique_ptr<Server>> Listen(const std::string& listenAddress, const std::string& network,
                                                ServerConfig config);

 private:
  friend ConnectorServer;
  static constexpr const char* kAcceptFailure = "Error in serve.listener.accept - Failed to accept connection";
  using ConnectorServer::ConnectorServer;
  asio::awaitable<void> handleConnection(std::shared_ptr<AsyncStream> clientConn, AsyncSession& session);
  asio::awaitable<Result<Upstream>> connectUpstream(AsyncSession& session, asio::any_io_executor executor);
};

// The one factory form of every proxy kind (SidecarFactory).
Result<std::unique_ptr<Sidecar>> NewServer(const SidecarRequest& request, const SidecarServices& services);

}  // namespace ombrix::sidecars::postgres
