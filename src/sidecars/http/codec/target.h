#pragma once
// Where the HTTP sidecar forwards to, and how it secures that connection.
#include <string>

#include "core/error.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/common/stream.h"

namespace ombrix::sidecars::http {

struct Target {
  std::string scheme;       // "https" or "http"
  std::string host;         // as in the address, port included when given: the Host header sent
  std::string dialAddress;  // host:port, the scheme's default port when none is given
  std::string hostname;     // host without port or brackets
  bool tls = true;
  TlsClientOptions tlsOptions;
};

// The remote hostname, or "<resource name>.<remote hostname>" with smart routing.
std::string targetHost(const std::string& remoteHostname, bool smartRouting, const std::string& resourceName);

// Parses "<scheme>://<host>" with the address rules of a URL's authority.
Result<Target> parseTarget(const std::string& address);

// Forms the target for a TLS config value and settles its TLS client settings, logging the mode.
Result<Target> newTarget(const std::string& host, const std::string& tlsConfig);

}  // namespace ombrix::sidecars::http
