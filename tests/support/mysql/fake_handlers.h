#pragma once
// Scripted handlers and a small MySQL server built from them, for tests of both sides.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sidecars/common/tcp_server.h"
#include "sidecars/mysql/handler.h"
#include "sidecars/mysql/server_conn.h"

namespace ombrix::sidecars::mysql::testing {

// The column types of the statement "ECHO ?, ..." that returns its parameters.
std::vector<Column> echoColumns();

struct FakeState {
  std::mutex mu;
  std::condition_variable cv;
  std::string password;  // the only password accepted
  std::string plugin = kCachingSha2Password;
  std::optional<SqlError> onSuccessError;
  std::vector<std::string> users, databases, queries, authFailures;
  std::vector<Param> lastArgs;
  int stmtCloses = 0;
  bool blockQueries = false;  // "block" queries wait until this is cleared
  int sessions = 0;
};

class FakeAuth : public AuthHandler {
 public:
  explicit FakeAuth(FakeState& s) : s_(s) {}
  SqlResult<std::optional<Credential>> GetCredential(const std::string& user) override;
  boost::asio::awaitable<SqlStatus> OnAuthSuccess(ServerConn& conn) override;
  void OnAuthFailure(ServerConn& conn, const SqlError& err) override;

 private:
  FakeState& s_;
};

class FakeCommands : public CommandHandler {
 public:
  explicit FakeCommands(FakeState& s) : s_(s) {}
  SqlStatus UseDB(const std::string& database) override;
  SqlResult<CommandResult> HandleQuery(const std::string& query) override;
  SqlResult<std::vector<Column>> HandleFieldList(const std::string& table, const std::string& wildcard) override;
  SqlResult<Prepared> HandleStmtPrepare(const std::string& query) override;
  SqlResult<CommandResult> HandleStmtExecute(StmtContext* context, const std::string& query,
                                             const std::vector<Param>& args) override;
  SqlStatus HandleStmtClose(StmtContext* context) override;
  SqlStatus HandleOtherCommand(std::uint8_t command, std::string_view data) override;

 private:
  FakeState& s_;
};

// A MySQL server on loopback running the fakes: stands in for a client's peer and for a Connector.
// Each session has a thread and a loop of its own, so a blocked query holds only itself.
class FakeMySql {
 public:
  explicit FakeMySql(std::shared_ptr<SSL_CTX> tls = nullptr, const std::string& host = "localhost");
  ~FakeMySql();
  int port() const { return server_->port(); }
  FakeState state;
  ServerConfig config;

 private:
  std::unique_ptr<TcpServer> server_;
};

}  // namespace ombrix::sidecars::mysql::testing
