#pragma once
// The client connection to the Connector, on MariaDB Connector/C. Every result is read whole.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/mysql/codec/protocol.h"
#include "sidecars/mysql/codec/result.h"
#include "sidecars/mysql/codec/value.h"

struct st_mysql;
struct st_mysql_stmt;

namespace ombrix::sidecars::mysql {

// The only authentication plugins the Connector may ask for.
inline constexpr const char* kAllowedAuthPlugins = "mysql_native_password,caching_sha2_password";

struct BackendOptions {
  std::string host;  // without brackets
  unsigned port = 3306;
  std::string user, password, database;
  TlsMode tls = TlsMode::Verify;
  // Client capabilities passed on (found rows, multi statements).
  std::uint32_t clientFlags = 0;
};

class Backend {
 public:
  static Result<std::unique_ptr<Backend>> Connect(const BackendOptions& options);
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  SqlStatus UseDB(const std::string& database);
  SqlResult<CommandResult> Query(const std::string& query);
  SqlResult<std::vector<Column>> FieldList(const std::string& table, const std::string& wildcard);
  SqlResult<Prepared> Prepare(const std::string& query);
  SqlResult<CommandResult> Execute(StmtContext* stmt, const std::vector<Param>& args);
  void Close(StmtContext* stmt);

  // From any thread: breaks the connection so a pending call returns at once.
  void Interrupt();
  // The connection to the Connector is gone; nothing more will succeed on it.
  bool Lost() const { return lost_; }

 private:
  explicit Backend(st_mysql* mysql);
  SqlError lastError();
  // The statement's error; a lost connection is remembered.
  SqlError stmtFailure(st_mysql_stmt* stmt);
  std::uint16_t status();

  st_mysql* mysql_;
  int fd_ = -1;
  bool lost_ = false;
};

// Loads the client library once, before sessions start threads of their own.
void initClientLibrary();

}  // namespace ombrix::sidecars::mysql
