#pragma once
// The MongoDB sidecar: a local listener whose every session dials the Connector in the
// clear and hands both connections to a Proxy.
#include <cstddef>
#include <memory>
#include <string>

#include "auth/auth.h"
#include "core/error.h"
#include "sidecars/common/connector_server.h"
#include "sidecars/mongodb/codec/mongo_conn.h"

namespace ombrix::sidecars::mongodb {

// tlsConfig is kept, not used: the Connector is always reached in the clear.
struct ServerConfig : ConnectorTarget {
  std::size_t maxMessageLength = codec::kMaxMessageLength;
};

class Server : public ConnectorServer<Server, ServerConfig> {
  friend ConnectorServer;
  static constexpr const char* kAcceptFailure = "Failed to accept connection";
  using ConnectorServer::ConnectorServer;
  void handleConnection(std::shared_ptr<Stream> conn, Session& session);
};

// The one factory form of every proxy kind (SidecarFactory).
Result<std::unique_ptr<Sidecar>> NewServer(const SidecarRequest& request, const SidecarServices& services);

}  // namespace ombrix::sidecars::mongodb
