#pragma once
// A libmariadb client connection to a MySQL server under test, over TCP on loopback (header
// only: the tests that use it link the client library themselves).
#include <mysql.h>

#include <memory>
#include <string>

#include <mutex>

namespace ombrix::sidecars::mysql::testing {

struct ClientOptions {
  std::string user = "anyone";
  std::string password;
  std::string database;  // empty: none
  bool tls = false;
  const char* defaultAuth = nullptr;
  unsigned timeoutSeconds = 10;  // to connect, and for each read
  unsigned long clientFlags = 0;
};

// An open connection, or a null one with the error that refused it.
struct MariaDbConn {
  MYSQL* m = nullptr;
  unsigned error = 0;
  std::string sqlstate, message;
  ~MariaDbConn() {
    if (m) mysql_close(m);
  }
  explicit operator bool() const { return m != nullptr; }
};

// Loads the client library once, before tests start threads of their own.
inline void initClientLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

inline std::unique_ptr<MariaDbConn> connectMariaDb(int port, const ClientOptions& o) {
  initClientLibrary();
  auto c = std::make_unique<MariaDbConn>();
  MYSQL* m = mysql_init(nullptr);
  unsigned timeout = o.timeoutSeconds, protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &timeout);
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  if (o.tls) {
    my_bool on = 1;
    mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &on);
  }
  if (o.defaultAuth) mysql_options(m, MYSQL_DEFAULT_AUTH, o.defaultAuth);
  if (!mysql_real_connect(m, "127.0.0.1", o.user.c_str(), o.password.c_str(),
                          o.database.empty() ? nullptr : o.database.c_str(), static_cast<unsigned>(port), nullptr,
                          o.clientFlags)) {
    c->error = mysql_errno(m);
    c->sqlstate = mysql_sqlstate(m);
    c->message = mysql_error(m);
    mysql_close(m);
    return c;
  }
  c->m = m;
  return c;
}

}  // namespace ombrix::sidecars::mysql::testing
