#pragma once
// The SSLRequest exchange with the Connector and the TLS handshake that follows it.
#include <chrono>
#include <memory>
#include <string>

#include "core/error.h"
#include "sidecars/common/stream.h"

namespace ombrix::sidecars::postgres {

inline constexpr const char* kNotTlsAnswer =
    "failed to connect with remote server: startup response is not a TLS handshake. TLS may not be enabled on the "
    "remote server or the certificate may not be valid";

// The connection to use from here on: the same one for "disabled", else upgraded in place.
// A Connector that stays silent fails after `wait` (for its one-byte answer, then for the handshake).
Result<std::shared_ptr<Stream>> upgradeToTLS(std::shared_ptr<Stream> connectorConn, const std::string& remoteHostname,
                                             const std::string& tlsConfig, std::chrono::milliseconds wait);

}  // namespace ombrix::sidecars::postgres
