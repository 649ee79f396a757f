#include "resources.h"

namespace ombrix::fault {

std::string resource(const std::string& name, const std::string& technology, int connectorPort) {
  std::string port = std::to_string(connectorPort);
  return "  - name: " + name + "\n    technology: " + technology + "\n    hostname: " + name +
         ".internal.example\n    port: 443\n    linked_connectors:\n      - {id: con-" + name +
         ", name: local-connector, hostname: 127.0.0.1, listener_port: " + port + ", listener_id: lis-" + name + "}\n";
}

std::string stateWith(const std::string& resources) {
  return "server_tls_config: verify\nresources:\n" + resources;
}

}  // namespace ombrix::fault
