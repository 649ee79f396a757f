#pragma once
// The local proxy of each technology that has one, bound to the agent's services.
#include <map>
#include <string>

#include "agent/service/connections.h"
#include "sidecars/common/sidecar_request.h"

namespace ombrix::agent {

std::map<std::string, service::ProxyFactory> sidecarFactories(const sidecars::SidecarServices& services);

}  // namespace ombrix::agent
