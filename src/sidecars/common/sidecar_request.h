#pragma once
// What starting any local proxy takes: the request of one connection, the agent's services,
// and the one factory signature every proxy kind offers.
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "sidecars/common/sidecar.h"

namespace ombrix::auth {
class Auth;
}
namespace ombrix::device {
class DeviceTrustClient;
}

namespace ombrix::sidecars {

struct SidecarRequest {
  std::string listenAddress;  // "localhost:%d"
  std::string network;        // "tcp"
  std::string remoteHost;     // Connector host:port, IPv6 in brackets
  std::string tlsConfig;
  std::string debugConfig = {};  // PostgreSQL only
  bool smartRouting = false;
  std::string resourceName;
};

// Long-lived objects of the agent that sessions use.
struct SidecarServices {
  std::shared_ptr<auth::Auth> auth;
  std::shared_ptr<device::DeviceTrustClient> deviceInfo = {};  // PostgreSQL only
};

// Listening and accepting once it returns.
using SidecarFactory = Result<std::unique_ptr<Sidecar>>(const SidecarRequest& request,
                                                        const SidecarServices& services);

}  // namespace ombrix::sidecars
