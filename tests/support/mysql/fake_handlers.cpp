/*
 * Answers logins and commands from fixed scripts chosen by user name or query text, and records
 * what arrived in a shared FakeState. Each accepted connection builds its own FakeAuth and
 * FakeCommands over that one state, then handles commands until the connection ends or a stop is
 * asked for. The state's mutex guards these records across session threads, so a test should hold
 * it too when it reads or changes them during a session.
 */
#include "mysql/fake_handlers.h"

#include <unistd.h>

#include "mysql/own_loop.h"
#include "sidecars/mysql/self_signed_cert.h"

namespace ombrix::sidecars::mysql::testing {
namespace {

// Only the two string types get collation 45; the others, blobs included, are marked binary. For
// example, "dec" gets length 20, the binary collation and 6 decimals.
Column col(std::string name, std::uint8_t type, std::uint16_t flags = 0, std::uint8_t decimals = 0) {
  Column c;
  c.name = c.orgName = std::move(name);
  c.table = c.orgTable = "t";
  c.schema = "db";
  c.type = type;
  c.flags = flags;
  c.decimals = decimals;
  c.charset = (type == TYPE_STRING || type == TYPE_VAR_STRING) ? 45 : kCollationBinary;
  c.length = type == TYPE_NEWDECIMAL ? 20 : 255;
  return c;
}

class EchoStmt : public StmtContext {};

}  // namespace

// The order matters: HandleStmtExecute places arguments under these columns by position. A column
// added here also raises the parameter count announced by HandleStmtPrepare, now 19.
std::vector<Column> echoColumns() {
  return {col("ti", TYPE_TINY),
          col("tu", TYPE_TINY, FLAG_UNSIGNED),
          col("si", TYPE_SHORT),
          col("li", TYPE_LONG),
          col("lu", TYPE_LONG, FLAG_UNSIGNED),
          col("bi", TYPE_LONGLONG),
          col("bu", TYPE_LONGLONG, FLAG_UNSIGNED),
          col("f", TYPE_FLOAT, 0, 31),
          col("d", TYPE_DOUBLE, 0, 31),
          col("dt", TYPE_DATE),
          col("dtt", TYPE_DATETIME, 0, 6),
          col("ts", TYPE_TIMESTAMP),
          col("tm", TYPE_TIME),
          col("dec", TYPE_NEWDECIMAL, 0, 6),
          col("s", TYPE_STRING),
          col("b", TYPE_BLOB, FLAG_BINARY),
          col("vs", TYPE_VAR_STRING),
          col("n", TYPE_LONG),
          col("ld", TYPE_BLOB, FLAG_BINARY)};
}

SqlResult<std::optional<Credential>> FakeAuth::GetCredential(const std::string& user) {
  std::lock_guard lock(s_.mu);
  s_.users.push_back(user);
  // The name is recorded first, so tests see unknown users as well. Every other name gets the same
  // password and plugin.
  if (user == "nobody") return std::optional<Credential>{};
  return Credential{s_.password, s_.plugin};
}

boost::asio::awaitable<SqlStatus> FakeAuth::OnAuthSuccess(ServerConn&) {
  std::optional<SqlError> refused;
  {
    // The error is copied out so that the mutex is free again before the coroutine finishes.
    std::lock_guard lock(s_.mu);
    refused = s_.onSuccessError;
  }
  if (refused) co_return std::unexpected(*refused);
  co_return SqlStatus{};
}

void FakeAuth::OnAuthFailure(ServerConn&, const SqlError& err) {
  std::lock_guard lock(s_.mu);
  s_.authFailures.push_back(err.message);
}

SqlStatus FakeCommands::UseDB(const std::string& database) {
  std::lock_guard lock(s_.mu);
  // A refused name is not added to databases, which lists accepted switches only.
  if (database == "forbidden") return std::unexpected(SqlError{1044, "42000", "Access denied to database 'forbidden'"});
  s_.databases.push_back(database);
  return {};
}

SqlResult<CommandResult> FakeCommands::HandleQuery(const std::string& query) {
  std::unique_lock lock(s_.mu);
  // Recorded before any branch, so a test can wait until "block" has arrived before it goes on,
  // and rejected queries are listed too.
  s_.queries.push_back(query);
  ResultSet rows;
  rows.columns = {col("a", TYPE_LONG), col("b", TYPE_VAR_STRING)};
  // The second row puts a null next to an empty string, two values a client must keep apart.
  rows.rows = {{std::string("1"), std::string("x")}, {Null{}, std::string("")}};
  OkResult changed{3, 42, STATUS_AUTOCOMMIT, 1, "Records: 3  Duplicates: 0  Warnings: 1"};
  CommandResult r;
  if (query == "select rows") {
    r.parts.push_back(rows);
  } else if (query == "insert") {
    r.parts.push_back(changed);
  } else if (query == "multi") {
    r.parts.push_back(rows);
    r.parts.push_back(changed);
  } else if (query == "multi then fail") {
    r.parts.push_back(rows);
    // The result carries both a finished part and an error, so the failure comes after rows the
    // client has already been given.
    r.error = SqlError{1146, "42S02", "Table 'db.gone' doesn't exist"};
  } else if (query == "block") {
    // wait() gives up the mutex while it sleeps, so other sessions can go on using the state. Once
    // released, the query returns no parts, the same as "ok".
    s_.cv.wait(lock, [&] { return !s_.blockQueries; });
  } else if (query != "ok") {
    return std::unexpected(SqlError{1064, "42000", "You have an error in your SQL syntax"});
  }
  return r;
}

SqlResult<std::vector<Column>> FakeCommands::HandleFieldList(const std::string& table, const std::string& wildcard) {
  if (table != "t") return std::unexpected(SqlError{1146, "42S02", "Table 'db." + table + "' doesn't exist"});
  auto a = col("a", TYPE_LONG);
  a.defaultValue = "7";
  // The wildcard shows up in the second name, so "x" comes back as "bx" and proves that it was
  // passed through.
  auto b = col("b" + wildcard, TYPE_VAR_STRING);
  return std::vector<Column>{a, b};
}

// The question marks are not counted: a text starting with "ECHO" always announces one parameter
// for each echo column, so a client has to bind all 19.
SqlResult<Prepared> FakeCommands::HandleStmtPrepare(const std::string& query) {
  Prepared p;
  p.context = std::make_shared<EchoStmt>();
  if (query.starts_with("ECHO")) {
    p.columns = echoColumns();
    p.paramCount = static_cast<std::uint16_t>(p.columns.size());
  } else if (query == "UPDATE ?") {
    p.paramCount = 1;
  } else {
    return std::unexpected(SqlError{1064, "42000", "You have an error in your SQL syntax"});
  }
  return p;
}

SqlResult<CommandResult> FakeCommands::HandleStmtExecute(StmtContext*, const std::string& query,
                                                         const std::vector<Param>& args) {
  std::lock_guard lock(s_.mu);
  s_.lastArgs = args;
  CommandResult r;
  // The choice rests on the query text, not on the statement context. The row gets one cell per
  // argument, which fits the columns when all announced parameters are bound.
  if (query.starts_with("ECHO")) {
    ResultSet rs;
    rs.columns = echoColumns();
    Row row;
    for (auto& a : args) row.push_back(a.value);
    rs.rows.push_back(std::move(row));
    r.parts.push_back(std::move(rs));
  } else {
    r.parts.push_back(OkResult{1, 0, STATUS_AUTOCOMMIT, 0, {}});
  }
  return r;
}

SqlStatus FakeCommands::HandleStmtClose(StmtContext*) {
  std::lock_guard lock(s_.mu);
  ++s_.stmtCloses;
  return {};
}

SqlStatus FakeCommands::HandleOtherCommand(std::uint8_t command, std::string_view) {
  return std::unexpected(SqlError{1105, "HY000", "command " + std::to_string(command) + " not supported"});
}

// The config is filled before Listen, because a session can start as soon as the port is open and
// reads it by reference. Port 0 lets the system pick a free one, which port() then reports.
FakeMySql::FakeMySql(std::shared_ptr<SSL_CTX> tls, const std::string& host) {
  auto cert = GenerateSelfSignedCert(1024);
  config.publicKeyPem = cert->publicKeyPem;
  config.privateKey = cert->tls.privateKey;
  config.tls = std::move(tls);
  auto s = TcpServer::Listen(host + ":0", "tcp", [this](std::shared_ptr<Stream> c, Session& session) {
    {
      std::lock_guard lock(state.mu);
      // Counted on accept, so connections that never finish the login are included.
      ++state.sessions;
    }
    FakeAuth auth(state);
    FakeCommands commands(state);
    // The coroutine reaches its captures through this closure, so serve, auth and commands must
    // all outlive the run on the loop.
    OwnLoopSession serve = [&](std::shared_ptr<AsyncStream> s) -> boost::asio::awaitable<void> {
      auto conn = co_await ServerConn::Create(std::move(s), config, auth, commands, 7);
      if (!conn) co_return;
      // The quit flag is looked at only between commands; one already running is finished first.
      while (!session.quit() && co_await (*conn)->HandleCommand()) {
      }
    };
    // A stop shuts the socket down, which ends the session's reads on the copy too.
    runOnOwnLoop(::dup(c->fd()), serve);
  }, "Failed to accept connection");
  server_ = std::move(*s);
}

FakeMySql::~FakeMySql() {
  {
    std::lock_guard lock(state.mu);
    // A "block" query waits on the condition variable, not on its socket, so it has to be released
    // before Stop. Clearing the flag under the mutex keeps a query that is about to wait from
    // missing the wake-up.
    state.blockQueries = false;
  }
  state.cv.notify_all();
  server_->Stop();
}

}  // namespace ombrix::sidecars::mysql::testing
