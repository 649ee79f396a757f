#pragma once
// The server side of one client connection: the handshake, then one command at a time, as
// coroutines on the connection's event loop.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/error.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/common/async_stream.h"
#include "sidecars/mysql/handler.h"
#include "sidecars/mysql/packet_conn.h"
#include "sidecars/mysql/codec/protocol.h"
#include "sidecars/mysql/self_signed_cert.h"

namespace ombrix::sidecars::mysql {

inline constexpr const char* kCachingSha2Password = "caching_sha2_password";
inline constexpr const char* kNativePassword = "mysql_native_password";

struct ServerConfig {
  std::string version = "8.0.12";
  std::uint16_t collation = kCollationUtf8mb4_0900;
  std::string defaultAuthPlugin = kCachingSha2Password;
  // The session key, for the public-key exchange of caching_sha2_password.
  std::string publicKeyPem;
  std::shared_ptr<EVP_PKEY> privateKey;
  // Null: the client cannot switch to TLS.
  std::shared_ptr<SSL_CTX> tls;
  // Set: each switch to TLS offers a certificate of its own, made off the event loop.
  std::function<Result<TlsCertificate>()> sessionCertificate;
  // For the handshake response, TLS set-up included.
  std::chrono::milliseconds firstMessageWait = kFirstMessageWait;
};

struct HandshakeError {
  Error error;
  // The client has already been sent this as an ERR packet.
  std::optional<SqlError> sent;
};

class ServerConn {
 public:
  using Created = std::expected<std::unique_ptr<ServerConn>, HandshakeError>;
  // Greets the client and runs the whole handshake, answering OK or the error. The config and
  // handlers must outlive the connection.
  static asio::awaitable<Created> Create(std::shared_ptr<AsyncStream> stream, const ServerConfig& config,
                                         AuthHandler& auth, CommandHandler& commands, std::uint32_t connectionId);
  // The handshake alone, for an owner that carries the commands itself: a database the client
  // names is only remembered (database()).
  static asio::awaitable<Created> Handshake(std::shared_ptr<AsyncStream> stream, const ServerConfig& config,
                                            AuthHandler& auth, std::uint32_t connectionId);

  // Reads one command, lets the handler act and writes the answer. Fails when the client
  // quits, the connection breaks or the client breaks the protocol.
  asio::awaitable<Status> HandleCommand();

  // The connection with whatever the client sent ahead, for an owner that carries the commands.
  PacketConn& packets() { return conn_; }

  const std::string& user() const { return user_; }
  const std::string& database() const { return database_; }
  std::uint32_t capabilities() const { return capabilities_; }
  std::string remoteHost() const;

 private:
  struct Stmt {
    std::shared_ptr<StmtContext> context;
    std::string query;
    std::uint16_t paramCount = 0;
    std::vector<std::uint16_t> paramTypes;  // as last bound by the client
    std::map<std::uint16_t, std::string> longData;
    bool longDataTooLarge = false;
  };

  using Handshaken = std::expected<void, HandshakeError>;

  ServerConn(std::shared_ptr<AsyncStream> stream, const ServerConfig& config, AuthHandler& auth,
             CommandHandler* commands, std::uint32_t connectionId);

  asio::awaitable<Handshaken> handshake();
  asio::awaitable<Result<std::string>> readResponse(bool alone, Handshaken& failed);
  asio::awaitable<Status> startTls();
  asio::awaitable<Handshaken> authenticate(std::string plugin, std::string authData);
  asio::awaitable<Handshaken> deny(bool usedPassword);
  asio::awaitable<Status> writeNow(std::string_view payload);
  asio::awaitable<Handshaken> sendError(SqlError err);

  Status writeOk(std::uint64_t affectedRows = 0, std::uint64_t insertId = 0, std::uint16_t warnings = 0,
                 std::string_view info = {});
  Status writeErr(const SqlError& err);
  Status writeEndOfColumns();
  Status writeResult(const CommandResult& result, bool binary);
  Status writeResultSet(const ResultSet& rs, bool binary, bool more);

  Status stmtPrepare(std::string_view query);
  Status stmtExecute(std::string_view data);
  void stmtSendLongData(std::string_view data);
  Status stmtReset(std::string_view data);

  PacketConn conn_;
  const ServerConfig& config_;
  AuthHandler& auth_;
  CommandHandler* commands_;  // null: the handshake alone
  std::uint32_t connectionId_;
  std::string scramble_;
  std::uint32_t capabilities_ = 0;
  std::string user_, database_;
  std::uint16_t status_ = STATUS_AUTOCOMMIT;
  std::uint32_t nextStmtId_ = 1;
  std::map<std::uint32_t, Stmt> stmts_;
};

}  // namespace ombrix::sidecars::mysql
