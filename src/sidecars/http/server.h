#pragma once
// The HTTP sidecar: a local plain-HTTP listener whose every request goes to the resource's
// Connector through the reverse proxy, carrying the user's data-store credentials.
#include <memory>
#include <string>

#include "auth/auth.h"
#include "core/error.h"
#include "sidecars/common/async_server.h"
#include "sidecars/common/connector_server.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/common/sidecar_request.h"
#include "sidecars/http/proxy.h"

namespace ombrix::sidecars::http {

class Server : public Sidecar {
 public:
  Status Stop() override;
  // The port actually listened on (useful when the address asked for port 0).
  int port() const { return listener_->port(); }
  const Proxy& proxy() const { return *proxy_; }

 private:
  friend Result<std::unique_ptr<Server>> newServer(const SidecarRequest& request, const SidecarServices& services,
                                          const ProxyOptions& options);
  Server() = default;

  std::string remoteHostname_;
  std::string tlsConfig_;
  std::unique_ptr<AsyncServer> listener_;
  bool linkedPortUseSmartRouting_ = false;
  std::string resourceName_;
  std::shared_ptr<const Proxy> proxy_;
};

// The one factory form of every proxy kind (SidecarFactory).
Result<std::unique_ptr<Sidecar>> NewServer(const SidecarRequest& request, const SidecarServices& services);

// The same with the proxy's bounds given.
Result<std::unique_ptr<Server>> newServer(const SidecarRequest& request, const SidecarServices& services,
                                          const ProxyOptions& options);

}  // namespace ombrix::sidecars::http
