#pragma once
// Owners of MariaDB Connector/C result and statement handles.
#include <mysql.h>

#include <memory>

namespace ombrix::sidecars::mysql::testing {

struct ResultFree {
  void operator()(MYSQL_RES* res) const { mysql_free_result(res); }
};
struct StatementClose {
  void operator()(MYSQL_STMT* stmt) const { mysql_stmt_close(stmt); }
};

using ResultHandle = std::unique_ptr<MYSQL_RES, ResultFree>;
using StatementHandle = std::unique_ptr<MYSQL_STMT, StatementClose>;

}  // namespace ombrix::sidecars::mysql::testing
