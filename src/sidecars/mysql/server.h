#pragma once
// The MySQL sidecar: a local MySQL server whose sessions, coroutines on the event loops, log in
// to the Connector as the user.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "auth/auth.h"
#include "core/error.h"
#include "sidecars/common/async_server.h"
#include "sidecars/common/connector_server.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/common/sidecar_request.h"
#include "sidecars/mysql/server_key.h"

namespace ombrix::sidecars::mysql {

class Server : public ConnectorServer<Server, ConnectorTarget> {
 public:
  ~Server() override;
  Status Stop() override;
  int port() const { return Port(); }
  // The proxy's key has been found: sessions no longer wait for it.
  bool KeyReady() const { return key->Ready(); }
  std::size_t CertificatesReady() const { return key->CertificatesReady(); }

 private:
  friend ConnectorServer;
  static constexpr const char* kAcceptFailure = "Failed to accept connection";
  // The key's search starts here, before the first client.
  explicit Server(ConnectorTarget target);
  asio::awaitable<void> handleConnection(std::shared_ptr<AsyncStream> conn, AsyncSession& session);

  std::unique_ptr<ServerKey> key;  // shared by every session
  std::atomic<std::uint32_t> nextConnectionId{1};
};

// The one factory form of every proxy kind (SidecarFactory).
Result<std::unique_ptr<Sidecar>> NewServer(const SidecarRequest& request, const SidecarServices& services);

}  // namespace ombrix::sidecars::mysql
