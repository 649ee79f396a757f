#pragma once
// A throwaway MariaDB server on a free loopback port, in its own folder, stopped by the test.
#include <memory>
#include <string>

#include "child_process.h"

namespace ombrix::testing {

class MariaDb {
 public:
  struct Tls {
    std::string cert, key;  // PEM files; empty: no TLS
  };
  // Initialises a data directory under a new temporary folder and starts the server; as root
  // it runs as the "mysql" user. Empty on failure, with the reason in `error`.
  static std::unique_ptr<MariaDb> Start(const Tls& tls, std::string& error);
  ~MariaDb();

  int port() const { return port_; }
  // Runs SQL as the server's root user over its Unix socket; the output or the failure text.
  bool Exec(const std::string& sql, std::string* output = nullptr);
  // A user with every privilege, over TCP and the socket alike. A fresh data directory's
  // anonymous user for localhost, which would shadow it, is dropped.
  bool AddLogin(const std::string& user, const std::string& password, std::string* output = nullptr);

 private:
  MariaDb() = default;
  std::string dir_, socket_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace ombrix::testing
