#pragma once
// What a command produces: column definitions, rows, OK summaries, possibly several in a row.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sidecars/mysql/codec/protocol.h"
#include "sidecars/mysql/codec/value.h"

namespace ombrix::sidecars::mysql {

struct Column {
  std::string schema, table, orgTable, name, orgName;
  std::uint16_t charset = kCollationBinary;
  std::uint32_t length = 0;
  std::uint8_t type = TYPE_VAR_STRING;
  std::uint16_t flags = 0;
  std::uint8_t decimals = 0;
  // Only in COM_FIELD_LIST answers.
  std::optional<std::string> defaultValue;
};

struct OkResult {
  std::uint64_t affectedRows = 0;
  std::uint64_t insertId = 0;
  std::uint16_t status = STATUS_AUTOCOMMIT;
  std::uint16_t warnings = 0;
  std::string info;
};

struct ResultSet {
  std::vector<Column> columns;
  std::vector<Row> rows;
  std::uint16_t status = STATUS_AUTOCOMMIT;
  std::uint16_t warnings = 0;
};

// Every result of one command, in order; an error may end the sequence after some results.
struct CommandResult {
  std::vector<std::variant<OkResult, ResultSet>> parts;
  std::optional<SqlError> error;
};

// The handler's own state for one prepared statement.
class StmtContext {
 public:
  virtual ~StmtContext() = default;
};

struct Prepared {
  std::uint16_t paramCount = 0;
  std::vector<Column> columns;
  std::shared_ptr<StmtContext> context;
};

}  // namespace ombrix::sidecars::mysql
