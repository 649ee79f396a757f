#pragma once
// The HTTP sidecar: a local plain-HTTP listener whose every request goes to the resource's
// Connector through the reverse proxy, carrying the user's data-store credentials.
#include <memory>
#include <string>

#include "auth/auth.h"
#include "core/error.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/common/tcp_server.h"
#include "sidecars/http/proxy.h"

namespace ombrix::api {
class ControlPlaneClient;
}

namespace ombrix::sidecars::http {

class Server : public Sidecar {
 public:
  Status Stop() override;
  // The port actually listened on (useful when the address asked for port 0).
  int port() const { return listener_->port(); }
  const Proxy& proxy() const { return *proxy_; }

 private:
  friend Result<std::unique_ptr<Server>> newServer(const std::string&, const std::string&, const std::string&,
                                                   const std::string&, std::shared_ptr<auth::Auth>, bool,
                                                   const std::string&, const ProxyOptions&);
  Server() = default;

  std::string remoteHostname_;
  std::string tlsConfig_;
  std::unique_ptr<TcpServer> listener_;
  bool linkedPortUseSmartRouting_ = false;
  std::string resourceName_;
  std::shared_ptr<const Proxy> proxy_;
};

// The control-plane client is taken for the common shape and not used.
Result<std::unique_ptr<Sidecar>> NewServer(const std::string& listenAddress, const std::string& network,
                                           const std::string& remoteHostname, const std::string& tlsConfig,
                                           std::shared_ptr<api::ControlPlaneClient> apiClient,
                                           std::shared_ptr<auth::Auth> authClient, bool linkedPortUseSmartRouting,
                                           const std::string& resourceName);

// The same with the proxy's bounds given.
Result<std::unique_ptr<Server>> newServer(const std::string& listenAddress, const std::string& network,
                                          const std::string& remoteHostname, const std::string& tlsConfig,
                                          std::shared_ptr<auth::Auth> authClient, bool linkedPortUseSmartRouting,
                                          const std::string& resourceName, const ProxyOptions& options);

}  // namespace ombrix::sidecars::http
