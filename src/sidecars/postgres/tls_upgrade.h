#pragma once
// The SSLRequest exchange with the Connector and the TLS handshake that follows it.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

#include "core/error.h"
#include "sidecars/common/async_stream.h"

namespace ombrix::sidecars::postgres {

inline constexpr const char* kNotTlsAnswer =
    "failed to connect with remote server: startup response is not a TLS handshake. TLS may not be enabled on the "
    "remote server or the certificate may not be valid";

// Upgrades the connection in place, except for "disabled". A Connector that stays silent fails
// after `wait` (for its one-byte answer, then for the handshake), and its connection is closed.
asio::awaitable<Status> upgradeToTLS(AsyncStream& connectorConn, std::string remoteHostname, std::string tlsConfig,
                                     std::chrono::milliseconds wait);

}  // namespace ombrix::sidecars::postgres
