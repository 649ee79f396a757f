#include "sidecars/http/codec/request_guard.h"

#include <boost/beast/core/string.hpp>

#include <array>
#include <string_view>

#include "sidecars/http/codec/headers.h"

namespace ombrix::sidecars::http {
namespace bhttp = boost::beast::http;
namespace {

std::string_view sv(boost::beast::string_view s) { return {s.data(), s.size()}; }

bool iequals(std::string_view a, std::string_view b) {
  return boost::beast::iequals({a.data(), a.size()}, {b.data(), b.size()});
}

// Only plain "chunked" says where the body ends in a way the proxy can carry on; with any
// other coding the request would read as bodiless and its body as the next request.
bool chunkedOnly(const bhttp::fields& fields) {
  auto codings = headerTokens(fields, bhttp::field::transfer_encoding);
  return codings.size() == 1 && iequals(codings[0], "chunked");
}

// The proxy is reached as 127.0.0.1, localhost or [::1] on its port; a browser that was
// steered to it by DNS rebinding names another host.
bool ownAuthority(std::string_view authority, int ownPort) {
  static constexpr std::array<std::string_view, 3> kHosts = {"127.0.0.1", "localhost", "[::1]"};
  const std::string port = std::to_string(ownPort);
  for (auto host : kHosts) {
    if (authority.size() == host.size() && ownPort == 80 && iequals(authority, host)) return true;
    if (authority.size() == host.size() + 1 + port.size() && iequals(authority.substr(0, host.size()), host) &&
        authority[host.size()] == ':' && authority.substr(host.size() + 1) == port)
      return true;
  }
  return false;
}

bool ownOrigin(std::string_view origin, int ownPort) {
  constexpr std::string_view kScheme = "http://";
  return origin.size() > kScheme.size() && iequals(origin.substr(0, kScheme.size()), kScheme) &&
         ownAuthority(origin.substr(kScheme.size()), ownPort);
}

// A target in absolute form names the host in place of the Host header.
bool ownTarget(std::string_view target, int ownPort) {
  if (target.empty() || target.front() == '/' || target == "*") return true;
  auto scheme = target.find("://");
  if (scheme == std::string_view::npos) return true;  // no authority in it
  if (!iequals(target.substr(0, scheme), "http")) return false;
  auto authority = target.substr(scheme + 3);
  return ownAuthority(authority.substr(0, authority.find_first_of("/?#")), ownPort);
}

Refusal misdirected() { return {421, "Misdirected Request", "this proxy answers only for its own address"}; }
Refusal forbidden(std::string detail) { return {403, "Forbidden", std::move(detail)}; }

}  // namespace

std::optional<Refusal> checkRequest(const bhttp::request_header<>& head, int ownPort) {
  if (head.count(bhttp::field::transfer_encoding) && !chunkedOnly(head))
    return Refusal{400, "Bad Request", "unsupported transfer encoding"};
  if (head.method() == bhttp::verb::connect) return Refusal{405, "Method Not Allowed", "CONNECT is not supported"};

  switch (head.count(bhttp::field::host)) {
    case 0: return Refusal{400, "Bad Request", "missing required Host header"};
    case 1: break;
    default: return Refusal{400, "Bad Request", "more than one Host header"};
  }
  if (!ownAuthority(sv(head[bhttp::field::host]), ownPort) || !ownTarget(sv(head.target()), ownPort))
    return misdirected();

  bool sameOrigin = false;
  auto sites = head.equal_range("Sec-Fetch-Site");
  for (auto it = sites.first; it != sites.second; ++it) {
    auto site = sv(it->value());
    if (iequals(site, "cross-site")) return forbidden("cross-site request");
    sameOrigin = iequals(site, "same-origin");
  }
  auto origins = head.equal_range(bhttp::field::origin);
  for (auto it = origins.first; it != origins.second; ++it) {
    auto origin = sv(it->value());
    // A page with "Referrer-Policy: no-referrer" posts to its own origin as "null"; the
    // browser, which alone may set Sec-Fetch-Site, still tells it apart from a foreign one.
    if (origin == "null" && sameOrigin) continue;
    if (!ownOrigin(origin, ownPort)) return forbidden("cross-origin request");
  }
  return std::nullopt;
}

}  // namespace ombrix::sidecars::http
