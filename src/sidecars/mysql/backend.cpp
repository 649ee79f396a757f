#include "sidecars/mysql/backend.h"

#include <errmsg.h>
#include <mysql.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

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
  explicit BackendStmt(MYSQL_STMT* s) : stmt(s) {}
  ~BackendStmt() override { close(); }
  void close() {
    if (stmt) mysql_stmt_close(stmt);
    stmt = nullptr;
  }
  MYSQL_STMT* stmt;
};

SqlError stmtError(MYSQL_STMT* s) { return errorOf(mysql_stmt_errno(s), mysql_stmt_sqlstate(s), mysql_stmt_error(s)); }

// Buffer types the client library can send; other byte types go as plain strings.
enum_field_types bytesBufferType(std::uint8_t t) {
  switch (t) {
    case TYPE_DECIMAL:
    case TYPE_NEWDECIMAL:
    case TYPE_TINY_BLOB:
    case TYPE_MEDIUM_BLOB:
    case TYPE_LONG_BLOB:
    case TYPE_BLOB:
    case TYPE_VAR_STRING:
    case TYPE_STRING:
      return static_cast<enum_field_types>(t);
    default:
      return MYSQL_TYPE_STRING;
  }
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
    if (MYSQL_RES* res = mysql_store_result(mysql_)) {
      ResultSet rs;
      rs.columns = columnsOf(res);
      std::size_t n = rs.columns.size();
      rs.rows.reserve(mysql_num_rows(res));
      while (MYSQL_ROW row = mysql_fetch_row(res)) {
        unsigned long* lengths = mysql_fetch_lengths(res);
        Row r(n);
        for (std::size_t i = 0; i < n; ++i)
          if (row[i]) r[i] = std::string(row[i], lengths[i]);
        rs.rows.push_back(std::move(r));
      }
      mysql_free_result(res);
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
  MYSQL_RES* res = mysql_list_fields(mysql_, table.c_str(), wildcard.empty() ? nullptr : wildcard.c_str());
  if (!res) return std::unexpected(lastError());
  std::vector<Column> cols = columnsOf(res);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  for (std::size_t i = 0; i < cols.size(); ++i)
    if (fields[i].def) cols[i].defaultValue = std::string(fields[i].def, fields[i].def_length);
  mysql_free_result(res);
  return cols;
}

SqlResult<Prepared> Backend::Prepare(const std::string& query) {
  MYSQL_STMT* s = mysql_stmt_init(mysql_);
  if (!s) return std::unexpected(lastError());
  auto ctx = std::make_shared<BackendStmt>(s);
  if (mysql_stmt_prepare(s, query.data(), query.size())) {
    SqlError e = stmtError(s);
    if (isConnectionError(e.code)) lost_ = true;
    return std::unexpected(e);
  }
  Prepared p;
  p.paramCount = static_cast<std::uint16_t>(mysql_stmt_param_count(s));
  if (MYSQL_RES* meta = mysql_stmt_result_metadata(s)) {
    p.columns = columnsOf(meta);
    mysql_free_result(meta);
  }
  p.context = std::move(ctx);
  return p;
}

void Backend::Close(StmtContext* stmt) {
  if (auto* s = dynamic_cast<BackendStmt*>(stmt)) s->close();
}

SqlResult<CommandResult> Backend::Execute(StmtContext* context, const std::vector<Param>& args) {
  auto* bs = dynamic_cast<BackendStmt*>(context);
  if (!bs || !bs->stmt) return std::unexpected(SqlError{1243, "HY000", "Unknown prepared statement handler"});
  MYSQL_STMT* s = bs->stmt;
  auto stmtFail = [&]() {
    SqlError e = stmtError(s);
    if (isConnectionError(e.code)) lost_ = true;
    return std::unexpected(e);
  };

  std::size_t n = args.size();
  std::vector<MYSQL_BIND> binds(n);
  std::vector<Cell> cells(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Param& p = args[i];
    MYSQL_BIND& b = binds[i];
    Cell& c = cells[i];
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
  if (n && mysql_stmt_bind_param(s, binds.data())) return stmtFail();
  if (mysql_stmt_execute(s)) return stmtFail();

  CommandResult out;
  for (;;) {
    if (mysql_stmt_field_count(s) > 0) {
      MYSQL_RES* meta = mysql_stmt_result_metadata(s);
      if (!meta) return stmtFail();
      ResultSet rs;
      rs.columns = columnsOf(meta);
      MYSQL_FIELD* fields = mysql_fetch_fields(meta);
      my_bool update = 1;
      mysql_stmt_attr_set(s, STMT_ATTR_UPDATE_MAX_LENGTH, &update);
      if (mysql_stmt_store_result(s)) {
        mysql_free_result(meta);
        return stmtFail();
      }
      std::size_t cols = rs.columns.size();
      std::vector<MYSQL_BIND> rb(cols);
      std::vector<Cell> rc(cols);
      for (std::size_t i = 0; i < cols; ++i) {
        MYSQL_BIND& b = rb[i];
        Cell& c = rc[i];
        b.is_null = &c.isNull;
        b.length = &c.length;
        b.error = &c.error;
        b.is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
        switch (fields[i].type) {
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
            b.buffer_type = fields[i].type;
            b.buffer = &c.t;
            break;
          case MYSQL_TYPE_NULL:
            b.buffer_type = MYSQL_TYPE_NULL;
            break;
          default:
            c.bytes.resize(std::max<unsigned long>(1, fields[i].max_length));
            b.buffer_type = MYSQL_TYPE_BLOB;
            b.buffer = c.bytes.data();
            b.buffer_length = c.bytes.size();
        }
      }
      if (mysql_stmt_bind_result(s, rb.data())) {
        mysql_free_result(meta);
        return stmtFail();
      }
      rs.rows.reserve(mysql_stmt_num_rows(s));
      int rcode;
      while ((rcode = mysql_stmt_fetch(s)) == 0 || rcode == MYSQL_DATA_TRUNCATED) {
        Row row(cols);
        for (std::size_t i = 0; i < cols; ++i) {
          Cell& c = rc[i];
          if (rb[i].buffer_type == MYSQL_TYPE_BLOB && !c.isNull && c.length > c.bytes.size()) {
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
        rs.rows.push_back(std::move(row));
      }
      mysql_free_result(meta);
      if (rcode == 1) {
        mysql_stmt_free_result(s);
        return stmtFail();
      }
      mysql_stmt_free_result(s);
      rs.status = status();
      rs.warnings = static_cast<std::uint16_t>(mysql_warning_count(mysql_));
      out.parts.emplace_back(std::move(rs));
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
