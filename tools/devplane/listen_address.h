#pragma once
// "host:port" listen addresses, restricted to loopback.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix::devplane {

struct ListenAddress {
  std::string host;  // numeric: "127.0.0.1" or "::1"
  std::uint16_t port = 0;
};

// Accepts "127.0.0.1:8089", "[::1]:8089", "localhost:8089" (→ 127.0.0.1) and any 127.x.y.z;
// anything that is not loopback is refused.
Result<ListenAddress> parseListenAddress(std::string_view text);

}  // namespace ombrix::devplane
