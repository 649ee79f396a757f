#pragma once
// One local client session: our server side towards the client, a client of the Connector behind it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/error.h"
#include "sidecars/common/stream.h"
#include "sidecars/mysql/backend.h"
#include "sidecars/mysql/handler.h"
#include "sidecars/mysql/server_conn.h"
#include "sidecars/mysql/server_key.h"

namespace ombrix::sidecars::mysql {

class Proxy {
 public:
  // Waits for the server's key (the session's certificate is made at the client's TLS handshake)
  // and builds the server configuration.
  friend Result<std::unique_ptr<Proxy>> NewProxy(std::shared_ptr<Stream> localConn, ServerKey& key,
                                        const std::string& remoteHostname,
                                                 const std::string& username, const std::string& password,
                                                 std::function<bool()> quit, const std::string& tlsConfig,
                                                 std::uint32_t connectionId);

  // Handshake with the client, then commands until the client leaves or the server stops.
  Status Run();
  // From any thread: the server is stopping; a pending backend call returns at once.
  void Interrupt();

 private:
  class LocalClientAuth;

  Proxy() = default;
  Status connectBackend(const std::string& database);

  std::shared_ptr<Stream> frontendConn;
  std::unique_ptr<Backend> backendConn;
  ServerConfig mysqlServer;
  std::shared_ptr<const ServerKey::Material> key;  // outlives every TLS handshake of the session
  std::string remoteAddr;
  std::string username, password;
  std::string tlsConfig;
  std::string database;
  std::function<bool()> quit;

  std::uint32_t connectionId = 0;
  std::uint32_t clientCapabilities = 0;
  std::mutex backendMu;  // between Interrupt and the backend's arrival and departure
  bool interrupted = false;
};

Result<std::unique_ptr<Proxy>> NewProxy(std::shared_ptr<Stream> localConn, ServerKey& key,
                                                 const std::string& remoteHostname,
                                        const std::string& username, const std::string& password,
                                        std::function<bool()> quit, const std::string& tlsConfig,
                                        std::uint32_t connectionId = 1);

}  // namespace ombrix::sidecars::mysql
