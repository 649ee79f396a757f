/*
 * Turns "host:port" text into a numeric loopback address and a port, and fails on anything else.
 * No name but "localhost" is translated, so other host names are refused even if they would
 * resolve to loopback.
 */
#include "devplane/listen_address.h"

#include <arpa/inet.h>

#include <charconv>

namespace ombrix::devplane {

Result<ListenAddress> parseListenAddress(std::string_view text) {
  std::string_view host, port;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return fail("invalid listen address \"" + std::string(text) + "\"");
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // The last colon separates the port, so an unbracketed "::1:8089" also works, with host "::1".
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return fail("invalid listen address \"" + std::string(text) + "\"");
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // Digits must fill the whole port text: "80x" and 70000 fail, while 0 passes.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535)
    return fail("invalid port in listen address \"" + std::string(text) + "\"");

  ListenAddress out;
  out.port = static_cast<std::uint16_t>(value);
  if (host == "localhost") host = "127.0.0.1";
  std::string h(host);
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) != 127) return fail("refusing to listen on non-loopback address " + h);
  } else if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6)) return fail("refusing to listen on non-loopback address " + h);
  } else {
    return fail("refusing to listen on non-loopback address " + h);
  }
  out.host = h;
  return out;
}

}  // namespace ombrix::devplane
