#pragma once
// "host:port" as the network layer reads it: brackets around an IPv6 host, the last colon.
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix::sidecars {

struct HostPort {
  std::string host;
  std::string port;
};

// Fails like the usual splitter: "missing port in address", "too many colons in address".
Result<HostPort> splitHostPort(std::string_view hostport);
// The reverse, bracketing an IPv6 host.
std::string joinHostPort(std::string_view host, std::string_view port);

}  // namespace ombrix::sidecars
