#pragma once
// One local client session, a coroutine on the client's event loop: our server side towards the
// client, a client of the Connector behind it, then the commands relayed between them.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"
#include "sidecars/common/async_server.h"
#include "sidecars/common/async_stream.h"
#include "sidecars/mysql/backend.h"
#include "sidecars/mysql/handler.h"
#include "sidecars/mysql/server_conn.h"
#include "sidecars/mysql/server_key.h"

namespace ombrix::sidecars::mysql {

struct ProxySettings {
  std::string remoteHostname;  // the Connector, "host:port"
  std::string username, password;
  std::string tlsConfig;
  std::uint32_t connectionId = 1;
  std::chrono::milliseconds dialTimeout{10000};
  std::chrono::milliseconds firstMessageWait = kFirstMessageWait;
};

class Proxy {
 public:
  // Waits for the server's key (the session's certificate is made when the client switches to
  // TLS) and builds the server configuration. The session must outlive the proxy.
  static asio::awaitable<Result<std::unique_ptr<Proxy>>> New(std::shared_ptr<AsyncStream> localConn, ServerKey& key,
                                                             AsyncSession& session, ProxySettings settings);

  // Handshake with the client, then commands until the client leaves or the server stops.
  asio::awaitable<Status> Run();

 private:
  class LocalClientAuth;

  explicit Proxy(AsyncSession& s) : session(s) {}
  asio::awaitable<Status> connectBackend(std::string database);

  AsyncSession& session;
  std::shared_ptr<AsyncStream> frontendConn;
  std::unique_ptr<Backend> backendConn;
  ServerConfig mysqlServer;
  std::shared_ptr<const ServerKey::Material> key;  // outlives every TLS handshake of the session
  ProxySettings settings;
  std::string database;
  std::uint32_t clientCapabilities = 0;
};

}  // namespace ombrix::sidecars::mysql
