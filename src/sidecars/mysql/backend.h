#pragma once
// The client connection to the Connector: our own sign-in (greeting, TLS, handshake response,
// authentication), after which the connection carries the local client's commands as they are.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/common/async_stream.h"
#include "sidecars/mysql/packet_conn.h"

namespace ombrix::sidecars::mysql {

// The only authentication plugins the Connector may ask for: a Connector must never get the
// password itself from a plugin that asks for it in the clear.
inline constexpr const char* kAllowedAuthPlugins = "mysql_native_password,caching_sha2_password";

struct BackendOptions {
  std::string host;  // without brackets
  unsigned port = 3306;
  std::string user, password, database;
  TlsMode tls = TlsMode::Verify;
  // As agreed with the local client: the Connector is asked for the same, so its packets suit it.
  std::uint32_t clientFlags = 0;
  // For the dial, then again for the whole sign-in.
  std::chrono::milliseconds timeout{10000};
};

class Backend {
 public:
  // Dials on `stream`, not connected yet (whoever closes it ends the dial and the sign-in too).
  static asio::awaitable<Result<std::unique_ptr<Backend>>> Connect(BackendOptions options,
                                                                   std::shared_ptr<AsyncStream> stream);

  // The connection, with whatever the Connector sent ahead.
  PacketConn& packets() { return conn_; }
  // As agreed with the Connector.
  std::uint32_t capabilities() const { return capabilities_; }
  // The server status of the OK that ended the sign-in.
  std::uint16_t status() const { return status_; }

 private:
  // Results stream through this side: room for many rows per read.
  static constexpr std::size_t kReadCapacity = 64 * 1024;
  explicit Backend(std::shared_ptr<AsyncStream> s) : conn_(std::move(s), kReadCapacity) {}
  PacketConn conn_;
  std::uint32_t capabilities_ = 0;
  std::uint16_t status_ = 0;
};

}  // namespace ombrix::sidecars::mysql
