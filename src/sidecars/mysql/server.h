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
#include "sidecars/common/tcp_server.h"

namespace ombrix::api {
class ControlPlaneClient;
}

namespace ombrix::sidecars::mysql {

class Proxy;

class Server : public Sidecar {
 public:
  ~Server() override;
  Status Stop() override;
  int port() const;

 private:
  friend Result<std::unique_ptr<Sidecar>> NewServer(const std::string&, const std::string&, const std::string&,
                                                     const std::string&, std::shared_ptr<api::ControlPlaneClient>,
                                                     std::shared_ptr<auth::Auth>, const std::string&);
  Server() = default;
  void handleConection(std::shared_ptr<Stream> conn, Session& session);

  std::string remoteHostname;
  std::string tlsConfig;
  std::unique_ptr<TcpServer> listener;  // with the stop signal and the session count
  std::string resourceName;             // kept, not used
  std::shared_ptr<auth::Auth> authClient;

  std::atomic<std::uint32_t> nextConnectionId{1};
  std::mutex liveMu;
  std::set<Proxy*> live;
  bool stopping = false;
};

// Listens at once; the control-plane client is taken and not used (it may be null).
Result<std::unique_ptr<Sidecar>> NewServer(const std::string& listenAddress, const std::string& network,
                                           const std::string& remoteHostname, const std::string& tlsConfig,
                                           std::shared_ptr<api::ControlPlaneClient> apiClient,
                                           std::shared_ptr<auth::Auth> authClient, const std::string& resourceName);

}  // namespace ombrix::sidecars::mysql
