/*
 * Decodes what a MySQL server sends during sign-in and encodes the client's answers. The parsers
 * walk the payload with a Reader and turn a short or odd one into a failure or an empty optional.
 * Both encoders work from the same HandshakeResponse, so the SSL request and the full response
 * that follows it begin with the same bytes.
 */
#include "sidecars/mysql/codec/client_handshake.h"

#include <algorithm>

#include "sidecars/mysql/codec/codec.h"

namespace ombrix::sidecars::mysql {
namespace {

std::string_view withoutNul(std::string_view s) {
  if (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  return s;
}

}  // namespace

Result<Greeting> ParseGreeting(std::string_view payload) {
  Reader r(payload);
  auto protocol = r.u8();
  if (!protocol || *protocol != 10) return fail("unsupported protocol version in the server's greeting");
  Greeting g;
  auto version = r.nulStr();
  auto id = r.u32();
  auto part1 = r.bytes(8);
  auto filler = r.u8();
  auto capsLow = r.u16();
  if (!version || !id || !part1 || !filler || !capsLow) return fail("malformed greeting");
  g.serverVersion = *version;
  g.connectionId = *id;
  g.scramble = *part1;
  g.capabilities = *capsLow;
  // A short greeting may end here, with only the low 16 capability bits and no plugin name.
  if (r.empty()) return g;
  auto charset = r.u8();
  auto status = r.u16();
  auto capsHigh = r.u16();
  auto authLen = r.u8();
  auto reserved = r.bytes(10);
  if (!charset || !status || !capsHigh || !authLen || !reserved) return fail("malformed greeting");
  g.status = *status;
  g.capabilities |= static_cast<std::uint32_t>(*capsHigh) << 16;
  if (g.capabilities & CAP_SECURE_CONNECTION) {
    // The length counts both scramble parts: 21 gives 21 - 8 = 13 bytes, twelve of scramble and a
    // NUL. The minimum of 13 also covers a length of 0.
    std::size_t n = std::max<std::size_t>(13, *authLen > 8 ? *authLen - 8u : 0u);
    auto part2 = r.bytes(std::min(n, r.left()));
    if (!part2) return fail("malformed greeting");
    g.scramble += withoutNul(*part2);
  }
  if (g.capabilities & CAP_PLUGIN_AUTH) {
    auto plugin = r.nulStr();
    // Accepts a name that runs to the end of the packet without its NUL.
    g.authPlugin = plugin ? std::string(*plugin) : std::string(r.rest());
  }
  return g;
}

std::string EncodeSslRequest(const HandshakeResponse& h) {
  std::string out;
  // 4 + 4 + 1 + 23 = 32 bytes.
  Writer(out).u32(h.capabilities).u32(h.maxPacket).u8(h.collation).zeros(23);
  return out;
}

std::string EncodeHandshakeResponse(const HandshakeResponse& h) {
  std::string out = EncodeSslRequest(h);
  Writer w(out);
  w.nulStr(h.user);
  if (h.capabilities & CAP_PLUGIN_AUTH_LENENC_CLIENT_DATA) {
    w.lenencStr(h.authData);
  } else {
    w.u8(static_cast<std::uint8_t>(h.authData.size())).bytes(h.authData);
  }
  // The optional fields carry no tags: the server finds them by the capability bits, so bits and
  // order must match what is written.
  if (h.capabilities & CAP_CONNECT_WITH_DB) w.nulStr(h.database);
  if (h.capabilities & CAP_PLUGIN_AUTH) w.nulStr(h.authPlugin);
  return out;
}

Result<AuthSwitch> ParseAuthSwitch(std::string_view payload) {
  Reader r(payload);
  auto header = r.u8();
  auto plugin = r.nulStr();
  if (!header || *header != 0xfe || !plugin) return fail("the server asked for the old password authentication");
  return AuthSwitch{std::string(*plugin), std::string(withoutNul(r.rest()))};
}

SqlError DecodeErr(std::string_view payload) {
  Reader r(payload);
  (void)r.u8();
  SqlError e{r.u16().value_or(0), "HY000", ""};
  std::string_view rest = r.rest();
  // In "#42000Denied" the five characters after the marker are the state and "Denied" is the
  // message; without a marker the state stays HY000.
  if (rest.size() >= 6 && rest[0] == '#') {
    e.state = rest.substr(1, 5);
    rest.remove_prefix(6);
  }
  e.message = rest;
  return e;
}

std::optional<std::uint16_t> OkStatus(std::string_view payload) {
  Reader r(payload);
  // Skips the affected rows and the insert id.
  if (!r.u8() || !r.lenencInt() || !r.lenencInt()) return std::nullopt;
  return r.u16();
}

std::optional<std::uint16_t> EofStatus(std::string_view payload) {
  Reader r(payload);
  // Here the warning count comes before the status, unlike in an OK packet.
  if (!r.u8() || !r.u16()) return std::nullopt;
  return r.u16();
}

}  // namespace ombrix::sidecars::mysql
