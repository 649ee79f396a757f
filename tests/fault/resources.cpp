/*
 * Builds the YAML state a test control plane serves and takes a session through agent start,
 * sign-in and connect.
 */
#include "resources.h"

#include "bounded.h"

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

// Each step needs the one before it, so the first failure ends the sequence with 0.
int connectedPort(e2e::Session& s, const std::string& caFile, const std::string& name) {
  if (s.apiUrl().empty() || !s.startAgent({"--headless"}, {"SSL_CERT_FILE=" + caFile})) return 0;
  if (ombrix(s, {"auth", "login", "--yes"}).status != 0) return 0;
  return listeningPort(ombrix(s, {"connect", name}).out);
}

}  // namespace ombrix::fault
