#pragma once
// PostgreSQL 15 behind PgBouncer, started in a temporary folder on free loopback ports for one
// test: PgBouncer plays the Connector (TLS with the test CA's certificate, one instance per
// password method, one without TLS), routing every database name to PostgreSQL.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace ombrix::testing {

class PostgresCluster {
 public:
  // The role "alice" (and "alice@ext") with this password, and the database "mydb@pg1".
  static constexpr const char* kUser = "alice";
  static constexpr const char* kPassword = "Alice-pw-1";
  static constexpr const char* kDatabase = "mydb@pg1";

  // certFile/keyFile: the TLS identity PgBouncer presents. moreLogins: further (user, password)
  // pairs PgBouncer accepts, each a PostgreSQL role that may reach every database.
  static Result<std::unique_ptr<PostgresCluster>> Start(
      const std::string& certFile, const std::string& keyFile,
      const std::vector<std::pair<std::string, std::string>>& moreLogins = {});
  ~PostgresCluster();

  int postgresPort() const { return pgPort_; }
  // "scram-sha-256", "md5", "plain"; "notls" is an md5 one that refuses TLS.
  int bouncerPort(const std::string& authType) const { return bouncers_.at(authType); }
  // Runs SQL as the superuser directly against PostgreSQL; the output of psql -At.
  Result<std::string> Superuser(const std::string& sql) const;
  // Ends one PgBouncer with SIGKILL, as a crash would; RestartBouncer starts it again on its port.
  Status KillBouncer(const std::string& authType);
  Status RestartBouncer(const std::string& authType);

 private:
  PostgresCluster() = default;
  Status startBouncer(const std::string& name, const std::string& authType, bool tls);

  std::string dir_;
  int pgPort_ = 0;
  bool pgStarted_ = false;
  std::map<std::string, int> bouncers_;
  std::vector<std::string> pidFiles_;
};

// A free TCP port on 127.0.0.1 (free when asked).
int freeLoopbackPort();
// psql from the PostgreSQL 15 installation.
std::string psqlPath();

}  // namespace ombrix::testing
