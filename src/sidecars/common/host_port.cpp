/*
 * Splits and joins "host:port" texts without checking that the host or port is meaningful; "host:"
 * gives an empty port.
 */
#include "sidecars/common/host_port.h"

namespace ombrix::sidecars {

Result<HostPort> splitHostPort(std::string_view hp) {
  auto err = [&](const char* why) { return fail("address " + std::string(hp) + ": " + why); };
  auto colon = hp.rfind(':');
  if (colon == std::string_view::npos) return err("missing port in address");
  std::string_view host, port = hp.substr(colon + 1);
  if (!hp.empty() && hp.front() == '[') {
    auto close = hp.find(']');
    if (close == std::string_view::npos) return err("missing ']' in address");
    if (close + 1 == hp.size()) return err("missing port in address");
    // In "[::1]:80" the bracket closes at 4 and the last colon is at 5, so they adjoin.
    // "[::1]:80:90" has its last colon at 8 and fails with too many colons; "[::1]x:80" counts as
    // missing its port.
    if (close + 1 != colon) return err(hp[close + 1] == ':' ? "too many colons in address" : "missing port in address");
    host = hp.substr(1, close - 1);
  } else {
    host = hp.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return err("too many colons in address");
  }
  if (host.find_first_of("[]") != std::string_view::npos || port.find_first_of("[]") != std::string_view::npos)
    return err("unexpected bracket in address");
  return HostPort{std::string(host), std::string(port)};
}

std::string joinHostPort(std::string_view host, std::string_view port) {
  std::string h(host);
  // A colon in the host would otherwise be mistaken for the port separator.
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + std::string(port);
}

}  // namespace ombrix::sidecars
