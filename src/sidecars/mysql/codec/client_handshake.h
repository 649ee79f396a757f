#pragma once
// The client's side of the connection phase: the server's greeting, the SSL request, the
// handshake response, auth switch requests and the ERR and OK packets that end it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "sidecars/mysql/codec/protocol.h"

namespace ombrix::sidecars::mysql {

struct Greeting {
  std::string serverVersion;
  std::uint32_t connectionId = 0;
  std::string scramble;  // both parts, without the closing NUL
  std::uint32_t capabilities = 0;
  std::uint16_t status = 0;
  std::string authPlugin;  // empty: the server named none
};

// A greeting of protocol version 10.
Result<Greeting> ParseGreeting(std::string_view payload);

struct HandshakeResponse {
  std::uint32_t capabilities = 0;
  std::uint32_t maxPacket = 0;
  std::uint8_t collation = 0;
  std::string user, authData, database, authPlugin;
};

// The first 32 bytes of the handshake response, sent alone before the switch to TLS.
std::string EncodeSslRequest(const HandshakeResponse& r);
std::string EncodeHandshakeResponse(const HandshakeResponse& r);

struct AuthSwitch {
  std::string plugin;
  std::string data;  // without the closing NUL
};

// The payload after the 0xfe header; fails for the old form without a plugin name.
Result<AuthSwitch> ParseAuthSwitch(std::string_view payload);

// An ERR packet, with or without its SQLSTATE marker.
SqlError DecodeErr(std::string_view payload);

// The status flags of an OK packet (0x00 or 0xfe header) or of an EOF packet.
std::optional<std::uint16_t> OkStatus(std::string_view payload);
std::optional<std::uint16_t> EofStatus(std::string_view payload);

}  // namespace ombrix::sidecars::mysql
