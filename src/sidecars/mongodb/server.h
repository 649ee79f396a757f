#pragma once
// The MongoDB sidecar: a local listener whose every session, once the client's first message
// is in, dials the Connector in the clear and runs a Proxy.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <string>

#include "auth/auth.h"
#include "core/error.h"
#include "sidecars/common/async_server.h"
#include "sidecars/common/connector_server.h"
#include "sidecars/mongodb/codec/frame.h"

namespace ombrix::sidecars::mongodb {

// tlsConfig is kept, not used: the Connector is always reached in the clear.
struct ServerConfig : ConnectorTarget {
  std::size_t maxMessageLength = codec::kMaxMessageLength;
};

class Server : public ConnectorServer<Server, ServerConfig> {
  friend ConnectorServer;
  static constexpr const char* kAcceptFailure = "Failed to accept connection";
  using ConnectorServer::ConnectorServer;
  asio::awaitable<void> handleConnection(std::shared_ptr<AsyncStream> clientConn, AsyncSession& session);
};

// The one factory form of every proxy kind (SidecarFactory).
Result<std::unique_ptr<Sidecar>> NewServer(const SidecarRequest& request, const SidecarServices& services);

}  // namespace ombrix::sidecars::mongodb
