#pragma once
// What the server side asks of its owner: who may log in, and what each command does.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sidecars/mysql/codec/protocol.h"
#include "sidecars/mysql/codec/result.h"

namespace ombrix::sidecars::mysql {

class ServerConn;

struct Credential {
  std::string password;
  std::string plugin;  // "caching_sha2_password" or "mysql_native_password"
};

class AuthHandler {
 public:
  virtual ~AuthHandler() = default;
  // nullopt: no such user.
  virtual SqlResult<std::optional<Credential>> GetCredential(const std::string& username) = 0;
  // An error here reaches the client in place of OK and ends the handshake. Runs on the
  // connection's event loop: it may wait, never block.
  virtual boost::asio::awaitable<SqlStatus> OnAuthSuccess(ServerConn& conn) = 0;
  virtual void OnAuthFailure(ServerConn& conn, const SqlError& err) = 0;
};

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual SqlStatus UseDB(const std::string& database) = 0;
  virtual SqlResult<CommandResult> HandleQuery(const std::string& query) = 0;
  virtual SqlResult<std::vector<Column>> HandleFieldList(const std::string& table, const std::string& wildcard) = 0;
  virtual SqlResult<Prepared> HandleStmtPrepare(const std::string& query) = 0;
  virtual SqlResult<CommandResult> HandleStmtExecute(StmtContext* context, const std::string& query,
                                              const std::vector<Param>& args) = 0;
  virtual SqlStatus HandleStmtClose(StmtContext* context) = 0;
  virtual SqlStatus HandleOtherCommand(std::uint8_t command, std::string_view data) = 0;
};

}  // namespace ombrix::sidecars::mysql
