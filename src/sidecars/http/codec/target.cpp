/*
 * Turns a remote address and a TLS setting into the Target that a connection is dialled from.
 * targetHost yields the host to pass in, newTarget picks the scheme from the setting and puts it
 * in front, and parseTarget takes that string apart into names, port and dial address. newTarget
 * then adjusts the certificate checks on the result. Failures come back as error results.
 */
#include "sidecars/http/codec/target.h"

#include <cctype>
#include <string_view>

#include "core/log.h"
#include "sidecars/common/host_port.h"

namespace ombrix::sidecars::http {
namespace {

// Characters a URL allows in a host name; anything that would start a path, query,
// fragment or user part is refused rather than read as such.
bool hostChar(char c) {
  // isalnum is undefined for negative values other than EOF, so a char above 0x7f must be cast
  // first.
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("-._~!$&'()*+,;=:[]").find(c) != std::string_view::npos;
}

bool validOptionalPort(std::string_view colonPort) {
  if (colonPort.empty()) return true;
  if (colonPort[0] != ':') return false;
  // A lone colon passes too, as the loop then has no digits to check; parseTarget uses the default
  // port for it.
  for (char c : colonPort.substr(1))
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

std::string targetHost(const std::string& remoteHostname, bool smartRouting, const std::string& resourceName) {
  return smartRouting ? resourceName + "." + remoteHostname : remoteHostname;
}

Result<Target> parseTarget(const std::string& address) {
  auto err = [&](const std::string& why) { return fail("parse " + quote(address) + ": " + why); };
  // Runs over the whole address first, so a line break is reported as a control character and not
  // as a bad host character.
  for (char c : address)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail("parse " + quote(address) + ": net/url: invalid control character in URL");
  Target t;
  auto sep = address.find("://");
  if (sep == std::string::npos) return err("missing protocol scheme");
  t.scheme = address.substr(0, sep);
  if (t.scheme != "http" && t.scheme != "https") return err("unsupported protocol scheme " + quote(t.scheme));
  t.tls = t.scheme == "https";
  std::string_view host = std::string_view(address).substr(sep + 3);
  for (char c : host)
    if (!hostChar(c)) return err("invalid character " + quote(std::string(1, c)) + " in host name");

  std::string_view name = host, colonPort;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return err("missing ']' in host");
    colonPort = host.substr(close + 1);
    // For "[::1]:8443" the bracket closes at index 4, so the name is the 3 characters "::1" and
    // colonPort is ":8443".
    name = host.substr(1, close - 1);
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    colonPort = host.substr(colon);
    name = host.substr(0, colon);
  }
  if (!validOptionalPort(colonPort)) return err("invalid port " + quote(colonPort) + " after host");
  // hostChar lets brackets through for IPv6 literals, so one still in the name, as in "a[b", is
  // out of place.
  if (name.find_first_of("[]") != std::string_view::npos) return err("invalid character \"[\" in host name");
  t.host = std::string(host);
  t.hostname = std::string(name);
  std::string port = colonPort.size() > 1 ? std::string(colonPort.substr(1)) : (t.tls ? "443" : "80");
  t.dialAddress = joinHostPort(t.hostname, port);
  t.tlsOptions.serverName = t.hostname;
  return t;
}

Result<Target> newTarget(const std::string& host, const std::string& tlsConfig) {
  TlsMode mode = tlsModeOf(tlsConfig);
  auto target = parseTarget((mode == TlsMode::Disabled ? "http://" : "https://") + host);
  if (!target) return target;
  switch (mode) {
    case TlsMode::SkipVerify:
      log::info("TLS config is set to insecure-skip-verify, skipping");
      target->tlsOptions.verify = false;
      break;
    case TlsMode::Disabled:
      log::info("TLS config is set to disabled, skipping");
      break;
    case TlsMode::Verify: {
      log::info("TLS config is set to verify, verifying");
      // parseTarget accepts a host without a port and falls back to 443; this mode demands one, so
      // "conn.example" fails here.
      auto hp = splitHostPort(host);
      if (!hp) {
        log::error("Failed to connect with remote server", hp.error());
        return fail(hp.error());
      }
      target->tlsOptions.verify = true;
      target->tlsOptions.serverName = hp->host;
      break;
    }
  }
  return target;
}

}  // namespace ombrix::sidecars::http
