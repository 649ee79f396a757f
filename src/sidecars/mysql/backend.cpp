#include "sidecars/mysql/backend.h"

#include <errmsg.h>
#include <mysql.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <optional>

#include "sidecars/mysql/mariadb_handles.h"

namespace ombrix::sidecars::mysql {
namespace {

// Flags of our own making (more results, cursors, session tracking) are not passed on.
constexpr unsigned kStatusPassed = ~(0x0008u | 0x0040u | 0x0080u | 0x4000u);

SqlError errorOf(unsigned code, const char* state, const char* message) {
  return {static_cast<std::uint16_t>(code), state && *state ? state : "HY000", message ? message : ""};
}

Column columnOf(const MYSQL_FIELD& f) {
  Column c;
  auto str = [](const char* s, unsigned len) { return s ? std::string(s, len) : std::string(); };
  c.schema = str(f.db, f.db_length);
  c.table = str(f.table, f.table_length);
  c.orgTable = str(f.org_table, f.org_table_length);
  c.name = str(f.name, f.name_length);
  c.orgName = str(f.org_name, f.org_name_length);
  c.charset = static_cast<std::uint16_t>(f.charsetnr);
  c.length = static_cast<std::uint32_t>(f.length);
  c.type = static_cast<std::uint8_t>(f.type);
  c.flags = static_cast<std::uint16_t>(f.flags & ~NUM_FLAG);  // the client library adds NUM_FLAG itself
  c.decimals = static_cast<std::uint8_t>(f.decimals);
  return c;
}

std::vector<Column> columnsOf(MYSQL_RES* res) {
  std::vector<Column> cols;
  unsigned n = mysql_num_fields(res);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  cols.reserve(n);
  for (unsigned i = 0; i < n; ++i) cols.push_back(columnOf(fields[i]));
  return cols;
}

bool isConnectionError(unsigned code) { return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST; }

class BackendStmt : public StmtContext {
 public:
  explicit BackendStmt(StatementHandle s) : stmt(std::move(s)) {}
  void close() { stmt.reset(); }
  StatementHandle stmt;
};

SqlError stmtError(MYSQL_STMT* s) { return errorOf(mysql_stmt_errno(s), mysql_stmt_sqlstate(s), mysql_stmt_error(s)); }

// Buffer types the client library can send; other byte types go as plain strings.
enum_field_types bytesBufferType(std::uint8_t t) {
  return isDecimalBlobOrString(t) ? static_cast<enum_field_types>(t) : MYSQL_TYPE_STRING;
}

struct Cell {
  std::uint64_t i = 0;
  float f = 0;
  double d = 0;
  MYSQL_TIME t{};
  std::string bytes;
  unsigned long length = 0;
  my_bool isNull = 0;
  my_bool error = 0;
};

// Buffers bound to a statement's parameters or result columns: each bind points into its cell.
struct Binds {
  explicit Binds(std::size_t n) : binds(n), cells(n) {}
  Binds(const Binds&) = delete;
  Binds& operator=(const Binds&) = delete;
  std::vector<MYSQL_BIND> binds;
  std::vector<Cell> cells;
};

void bindParam(const Param& p, MYSQL_BIND& b, Cell& c) {
  b.is_unsigned = p.isUnsigned;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          b.buffer_type = MYSQL_TYPE_NULL;
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          c.i = static_cast<std::uint64_t>(v);
          switch (p.type) {
            case TYPE_TINY: b.buffer_type = MYSQL_TYPE_TINY; break;
            case TYPE_SHORT:
            case TYPE_YEAR: b.buffer_type = MYSQL_TYPE_SHORT; break;
            case TYPE_INT24:
            case TYPE_LONG: b.buffer_type = MYSQL_TYPE_LONG; break;
            default: b.buffer_type = MYSQL_TYPE_LONGLONG;
          }
          b.buffer = &c.i;
        } else if constexpr (std::is_same_v<T, float>) {
          c.f = v;
          b.buffer_type = MYSQL_TYPE_FLOAT;
          b.buffer = &c.f;
        } else if constexpr (std::is_same_v<T, double>) {
          c.d = v;
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &c.d;
        } else if constexpr (std::is_same_v<T, DateTime>) {
          c.t.year = v.year, c.t.month = v.month, c.t.day = v.day;
          c.t.hour = v.hour, c.t.minute = v.minute, c.t.second = v.second, c.t.second_part = v.microsecond;
          c.t.time_type = p.type == TYPE_DATE ? MYSQL_TIMESTAMP_DATE : MYSQL_TIMESTAMP_DATETIME;
          b.buffer_type = p.type == TYPE_DATE        ? MYSQL_TYPE_DATE
                          : p.type == TYPE_TIMESTAMP ? MYSQL_TYPE_TIMESTAMP
                                                     : MYSQL_TYPE_DATETIME;
          b.buffer = &c.t;
        } else if constexpr (std::is_same_v<T, Duration>) {
          c.t.neg = v.negative;
          c.t.day = v.days;
          c.t.hour = v.hour, c.t.minute = v.minute, c.t.second = v.second, c.t.second_part = v.microsecond;
          c.t.time_type = MYSQL_TIMESTAMP_TIME;
          b.buffer_type = MYSQL_TYPE_TIME;
          b.buffer = &c.t;
        } else {
          c.bytes = v;
          c.length = v.size();
          b.buffer_type = bytesBufferType(p.type);
          b.buffer = c.bytes.data();
          b.buffer_length = c.length;
          b.length = &c.length;
        }
      },
      p.value);
}

// Integers arrive as 64 bits and byte types as blobs sized by the longest stored value.
void bindColumn(const MYSQL_FIELD& field, MYSQL_BIND& b, Cell& c) {
  b.is_null = &c.isNull;
  b.length = &c.length;
  b.error = &c.error;
  b.is_unsigned = (field.flags & UNSIGNED_FLAG) != 0;
  switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_YEAR:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &c.i;
      break;
    case MYSQL_TYPE_FLOAT:
      b.buffer_type = MYSQL_TYPE_FLOAT;
      b.buffer = &c.f;
      break;
    case MYSQL_TYPE_DOUBLE:
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &c.d;
      break;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_TIME:
      b.buffer_type = field.type;
      b.buffer = &c.t;
      break;
    case MYSQL_TYPE_NULL:
      b.buffer_type = MYSQL_TYPE_NULL;
      break;
    default:
      c.bytes.resize(std::max<unsigned long>(1, field.max_length));
      b.buffer_type = MYSQL_TYPE_BLOB;
      b.buffer = c.bytes.data();
      b.buffer_length = c.bytes.size();
  }
}

Value valueOf(const MYSQL_FIELD& field, Cell& c) {
  if (c.isNull) return Null{};
  bool isUnsigned = field.flags & UNSIGNED_FLAG;
  auto integer = [&](std::uint64_t raw, int bits) -> Value {
    if (isUnsigned) return raw & (bits == 64 ? ~0ull : ((1ull << bits) - 1));
    std::uint64_t v = raw;
    if (bits < 64) {
      v &= (1ull << bits) - 1;
      if ((v >> (bits - 1)) & 1) v |= ~0ull << bits;
    }
    return static_cast<std::int64_t>(v);
  };
  switch (field.type) {
    case MYSQL_TYPE_TINY:
      return integer(c.i, 8);
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_YEAR:
      return integer(c.i, 16);
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
      return integer(c.i, 32);
    case MYSQL_TYPE_LONGLONG:
      return integer(c.i, 64);
    case MYSQL_TYPE_FLOAT:
      return c.f;
    case MYSQL_TYPE_DOUBLE:
      return c.d;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_NEWDATE:
      return DateTime{static_cast<std::uint16_t>(c.t.year), static_cast<std::uint8_t>(c.t.month),
                      static_cast<std::uint8_t>(c.t.day),  static_cast<std::uint8_t>(c.t.hour),
                      static_cast<std::uint8_t>(c.t.minute), static_cast<std::uint8_t>(c.t.second),
                      static_cast<std::uint32_t>(c.t.second_part)};
    case MYSQL_TYPE_TIME: {
      unsigned long hours = c.t.day * 24ul + c.t.hour;
      return Duration{c.t.neg != 0, static_cast<std::uint32_t>(hours / 24), static_cast<std::uint8_t>(hours % 24),
                      static_cast<std::uint8_t>(c.t.minute), static_cast<std::uint8_t>(c.t.second),
                      static_cast<std::uint32_t>(c.t.second_part)};
    }
    case MYSQL_TYPE_NULL:
      return Null{};
    default:
      return std::string(c.bytes.data(), std::min<std::size_t>(c.length, c.bytes.size()));
  }
}

Row fetchedRow(MYSQL_STMT* s, const MYSQL_FIELD* fields, Binds& columns) {
  std::size_t n = columns.cells.size();
  Row row(n);
  for (std::size_t i = 0; i < n; ++i) {
    Cell& c = columns.cells[i];
    if (columns.binds[i].buffer_type == MYSQL_TYPE_BLOB && !c.isNull && c.length > c.bytes.size()) {
      // Longer than the longest seen while storing: fetch the column whole.
      std::string whole(c.length, '\0');
      MYSQL_BIND one{};
      unsigned long len = 0;
      one.buffer_type = MYSQL_TYPE_BLOB;
      one.buffer = whole.data();
      one.buffer_length = whole.size();
      one.length = &len;
      mysql_stmt_fetch_column(s, &one, static_cast<unsigned>(i), 0);
      row[i] = std::move(whole);
      continue;
    }
    row[i] = valueOf(fields[i], c);
  }
  return row;
}

// The statement's current result set, read whole; nullopt when the statement's error says why not.
std::optional<ResultSet> readResultSet(MYSQL_STMT* s) {
  ResultHandle meta(mysql_stmt_result_metadata(s));
  if (!meta) return std::nullopt;
  ResultSet rs;
  rs.columns = columnsOf(meta.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  my_bool update = 1;
  mysql_stmt_attr_set(s, STMT_ATTR_UPDATE_MAX_LENGTH, &update);
  if (mysql_stmt_store_result(s)) return std::nullopt;
  Binds columns(rs.columns.size());
  for (std::size_t i = 0; i < rs.columns.size(); ++i) bindColumn(fields[i], columns.binds[i], columns.cells[i]);
  if (mysql_stmt_bind_result(s, columns.binds.data())) return std::nullopt;
  rs.rows.reserve(mysql_stmt_num_rows(s));
  int rcode;
  while ((rcode = mysql_stmt_fetch(s)) == 0 || rcode == MYSQL_DATA_TRUNCATED)
    rs.rows.push_back(fetchedRow(s, fields, columns));
  mysql_stmt_free_result(s);
  if (rcode == 1) return std::nullopt;
  return rs;
}

}  // namespace

void initClientLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

Backend::Backend(MYSQL* mysql) : mysql_(mysql) {}

Backend::~Backend() {
  if (mysql_) mysql_close(mysql_);
}

Result<std::unique_ptr<Backend>> Backend::Connect(const BackendOptions& o) {
  initClientLibrary();
  MYSQL* m = mysql_init(nullptr);
  if (!m) return fail("out of memory");
  std::unique_ptr<Backend> b(new Backend(m));
  unsigned timeout = 10;
  unsigned protocol = MYSQL_PROTOCOL_TCP;  // "localhost" must not turn into the Unix socket
  unsigned noLocalInfile = 0;  // a Connector must never read files on this machine
  my_bool on = 1, off = 0;
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &noLocalInfile);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // A Connector must never get the password itself: no clear-text (or dialog) plugin, even on
  // request, over a channel that may be unverified or plain.
  if (mysql_options(m, MARIADB_OPT_RESTRICTED_AUTH, kAllowedAuthPlugins) != 0)
    return fail("the client library cannot restrict the authentication plugins");
  if (o.tls != TlsMode::Disabled) {
    mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &on);
    mysql_options(m, MARIADB_OPT_TLS_VERSION, "TLSv1.2,TLSv1.3");
    mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, o.tls == TlsMode::Verify ? &on : &off);
  }
  unsigned long flags = CLIENT_MULTI_RESULTS | CLIENT_PS_MULTI_RESULTS;
  flags |= o.clientFlags & (CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS);
  if (!mysql_real_connect(m, o.host.c_str(), o.user.c_str(), o.password.c_str(),
                          o.database.empty() ? nullptr : o.database.c_str(), o.port, nullptr, flags)) {
    return fail(errorOf(mysql_errno(m), mysql_sqlstate(m), mysql_error(m)).text());
  }
  b->fd_ = static_cast<int>(mysql_get_socket(m));
  return b;
}

void Backend::Interrupt() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

SqlError Backend::stmtFailure(MYSQL_STMT* s) {
  SqlError e = stmtError(s);
  if (isConnectionError(e.code)) lost_ = true;
  return e;
}

SqlError Backend::lastError() {
  unsigned code = mysql_errno(mysql_);
  if (isConnectionError(code)) lost_ = true;
  return errorOf(code, mysql_sqlstate(mysql_), mysql_error(mysql_));
}

std::uint16_t Backend::status() {
  unsigned int s = 0;
  mariadb_get_infov(mysql_, MARIADB_CONNECTION_SERVER_STATUS, &s);
  return static_cast<std::uint16_t>(s & kStatusPassed);
}

SqlStatus Backend::UseDB(const std::string& database) {
  if (mysql_select_db(mysql_, database.c_str())) return std::unexpected(lastError());
  return {};
}

SqlResult<CommandResult> Backend::Query(const std::string& query) {
  if (mysql_real_query(mysql_, query.data(), query.size())) return std::unexpected(lastError());
  CommandResult out;
  for (;;) {
    if (ResultHandle res{mysql_store_result(mysql_)}) {
      ResultSet rs;
      rs.columns = columnsOf(res.get());
      std::size_t n = rs.columns.size();
      rs.rows.reserve(mysql_num_rows(res.get()));
      while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
        unsigned long* lengths = mysql_fetch_lengths(res.get());
        Row r(n);
        for (std::size_t i = 0; i < n; ++i)
          if (row[i]) r[i] = std::string(row[i], lengths[i]);
        rs.rows.push_back(std::move(r));
      }
      rs.status = status();
      rs.warnings = static_cast<std::uint16_t>(mysql_warning_count(mysql_));
      out.parts.emplace_back(std::move(rs));
    } else if (mysql_field_count(mysql_) == 0) {
      OkResult ok;
      ok.affectedRows = mysql_affected_rows(mysql_);
      ok.insertId = mysql_insert_id(mysql_);
      ok.status = status();
      ok.warnings = static_cast<std::uint16_t>(mysql_warning_count(mysql_));
      if (const char* info = mysql_info(mysql_)) ok.info = info;
      out.parts.emplace_back(std::move(ok));
    } else {
      out.error = lastError();
      break;
    }
    int next = mysql_next_result(mysql_);
    if (next < 0) break;
    if (next > 0) {
      out.error = lastError();
      break;
    }
  }
  if (out.parts.empty() && out.error) return std::unexpected(*out.error);
  return out;
}

SqlResult<std::vector<Column>> Backend::FieldList(const std::string& table, const std::string& wildcard) {
  ResultHandle res(mysql_list_fields(mysql_, table.c_str(), wildcard.empty() ? nullptr : wildcard.c_str()));
  if (!res) return std::unexpected(lastError());
  std::vector<Column> cols = columnsOf(res.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(res.get());
  for (std::size_t i = 0; i < cols.size(); ++i)
    if (fields[i].def) cols[i].defaultValue = std::string(fields[i].def, fields[i].def_length);
  return cols;
}

SqlResult<Prepared> Backend::Prepare(const std::string& query) {
  StatementHandle handle(mysql_stmt_init(mysql_));
  if (!handle) return std::unexpected(lastError());
  MYSQL_STMT* s = handle.get();
  auto ctx = std::make_shared<BackendStmt>(std::move(handle));
  if (mysql_stmt_prepare(s, query.data(), query.size())) return std::unexpected(stmtFailure(s));
  Prepared p;
  p.paramCount = static_cast<std::uint16_t>(mysql_stmt_param_count(s));
  if (ResultHandle meta{mysql_stmt_result_metadata(s)}) p.columns = columnsOf(meta.get());
  p.context = std::move(ctx);
  return p;
}

void Backend::Close(StmtContext* stmt) {
  if (auto* s = dynamic_cast<BackendStmt*>(stmt)) s->close();
}

SqlResult<CommandResult> Backend::Execute(StmtContext* context, const std::vector<Param>& args) {
  auto* bs = dynamic_cast<BackendStmt*>(context);
  if (!bs || !bs->stmt) return std::unexpected(SqlError{1243, "HY000", "Unknown prepared statement handler"});
  MYSQL_STMT* s = bs->stmt.get();

  Binds params(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) bindParam(args[i], params.binds[i], params.cells[i]);
  if (!args.empty() && mysql_stmt_bind_param(s, params.binds.data())) return std::unexpected(stmtFailure(s));
  if (mysql_stmt_execute(s)) return std::unexpected(stmtFailure(s));

  CommandResult out;
  for (;;) {
    if (mysql_stmt_field_count(s) > 0) {
      auto rs = readResultSet(s);
      if (!rs) return std::unexpected(stmtFailure(s));
      rs->status = status();
      rs->warnings = static_cast<std::uint16_t>(mysql_warning_count(mysql_));
      out.parts.emplace_back(std::move(*rs));
    } else {
      OkResult ok;
      ok.affectedRows = mysql_stmt_affected_rows(s);
      ok.insertId = mysql_stmt_insert_id(s);
      ok.status = status();
      ok.warnings = static_cast<std::uint16_t>(mysql_warning_count(mysql_));
      out.parts.emplace_back(std::move(ok));
    }
    int next = mysql_stmt_next_result(s);
    if (next < 0) break;
    if (next > 0) {
      out.error = stmtError(s);
      break;
    }
  }
  return out;
}

}  // namespace ombrix::sidecars::mysql
