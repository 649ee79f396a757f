#pragma once
// The server side of one client connection: the handshake, then one command at a time.
#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/error.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/common/stream.h"
#include "sidecars/mysql/handler.h"
#include "sidecars/mysql/packet_conn.h"
#include "sidecars/mysql/codec/protocol.h"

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
  // Greets the client and runs the whole handshake, answering OK or the error.
  static std::expected<std::unique_ptr<ServerConn>, HandshakeError> Create(
      std::shared_ptr<Stream> stream, const ServerConfig& config, AuthHandler& auth, CommandHandler& commands,
      std::uint32_t connectionId);

  // Reads one command, lets the handler act and writes the answer. Fails when the client
  // quits, the connection breaks or the client breaks the protocol.
  Status HandleCommand();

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

  ServerConn(std::shared_ptr<Stream> stream, const ServerConfig& config, AuthHandler& auth, CommandHandler& commands,
             std::uint32_t connectionId);

  std::expected<void, HandshakeError> handshake();
  std::expected<void, HandshakeError> authenticate(std::string plugin, std::string authData);
  std::expected<void, HandshakeError> sendError(const SqlError& err);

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
  CommandHandler& commands_;
  std::uint32_t connectionId_;
  std::string scramble_;
  std::uint32_t capabilities_ = 0;
  std::string user_, database_;
  std::uint16_t status_ = STATUS_AUTOCOMMIT;
  std::uint32_t nextStmtId_ = 1;
  std::map<std::uint32_t, Stmt> stmts_;
};

}  // namespace ombrix::sidecars::mysql
