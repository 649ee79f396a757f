#pragma once
// A local listener the agent runs for one connected resource.
#include <chrono>
#include <cstddef>
#include <string_view>

#include "core/error.h"

namespace ombrix::sidecars {

class Sidecar {
 public:
  virtual ~Sidecar() = default;
  // Closes the listener and ends every session; returns once all have ended.
  virtual Status Stop() = 0;
};

// How long a new client may take to send its whole first message: ample for any real client,
// short enough that connections that never speak cannot pile up.
inline constexpr std::chrono::seconds kFirstMessageWait{10};

// Concurrent sessions per proxy: far above what a user's clients and connection pools open (and
// room for thousands of idle connections), far below what would starve the agent.
inline constexpr std::size_t kMaxSessions = 4096;

// TLS config values: anything but the two named ones (the empty string included) verifies.
inline constexpr std::string_view kTlsDisabled = "disabled";
inline constexpr std::string_view kTlsInsecureSkipVerify = "insecure-skip-verify";

enum class TlsMode { Disabled, SkipVerify, Verify };
inline TlsMode tlsModeOf(std::string_view tlsConfig) {
  if (tlsConfig == kTlsDisabled) return TlsMode::Disabled;
  if (tlsConfig == kTlsInsecureSkipVerify) return TlsMode::SkipVerify;
  return TlsMode::Verify;
}

// Debug config values (PostgreSQL only); anything else is normal operation.
inline constexpr std::string_view kDebugWireInterpretOnly = "wire-interpret-only";
inline constexpr std::string_view kDebugTcpOnly = "tcp-only";

}  // namespace ombrix::sidecars
