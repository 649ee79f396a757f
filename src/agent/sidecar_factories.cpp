/*
 * Builds the table of proxy factories that the agent's server looks up by technology. Each entry
 * joins one NewServer function to the services, so the caller supplies only the request.
 */
#include "agent/sidecar_factories.h"

#include "auth/auth.h"
#include "device/client.h"
#include "sidecars/http/server.h"
#include "sidecars/mongodb/server.h"
#include "sidecars/mysql/server.h"
#include "sidecars/postgres/server.h"

namespace ombrix::agent {

std::map<std::string, service::ProxyFactory> sidecarFactories(const sidecars::SidecarServices& services) {
  std::map<std::string, service::ProxyFactory> table;
  for (auto [technology, factory] : {std::pair<const char*, sidecars::SidecarFactory*>{"postgres", &sidecars::postgres::NewServer},
                                     {"mysql", &sidecars::mysql::NewServer},
                                     {"mongodb", &sidecars::mongodb::NewServer},
                                     {"http", &sidecars::http::NewServer}})
    table[technology] = [factory, services](const sidecars::SidecarRequest& request) {
      // factory and services were captured by copy, so the entries stay usable after
      // sidecarFactories has returned.
      return factory(request, services);
    };
  return table;
}

}  // namespace ombrix::agent
