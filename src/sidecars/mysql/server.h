#pragma once
// The MySQL sidecar: a local MySQL server whose sessions log in to the Connector as the user.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "auth/auth.h"
#include "core/error.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/common/sidecar_request.h"
#include "sidecars/common/tcp_server.h"
#include "sidecars/mysql/server_key.h"

namespace ombrix::sidecars::mysql {

class Proxy;

class Server : public Sidecar {
 public:
  ~Server() override;
  Status Stop() override;
  int port() const;
  // The proxy's key has been found: sessions no longer wait for it.
  bool KeyReady() const { return key && key->Ready(); }

 private:
  friend Result<std::unique_ptr<Sidecar>> NewServer(const SidecarRequest&, const SidecarServices&);
  Server() = default;
  void handleConection(std::shared_ptr<Stream> conn, Session& session);

  std::string remoteHostname;
  std::string tlsConfig;
  std::unique_ptr<TcpServer> listener;  // with the stop signal and the session count
  std::string resourceName;             // kept, not used
  std::shared_ptr<auth::Auth> authClient;
  std::unique_ptr<ServerKey> key;  // searched for from the start, shared by every session

  std::atomic<std::uint32_t> nextConnectionId{1};
  std::mutex liveMu;
  std::set<Proxy*> live;
  bool stopping = false;
};

// The one factory form of every proxy kind (SidecarFactory).
Result<std::unique_ptr<Sidecar>> NewServer(const SidecarRequest& request, const SidecarServices& services);

}  // namespace ombrix::sidecars::mysql
