// psql through the PostgreSQL sidecar to PgBouncer (the Connector) in front of PostgreSQL 15.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "artifacts.h"
#include "core/process.h"
#include "postgres_cluster.h"
#include "sidecars/postgres/server.h"
#include "postgres/test_peers.h"
#include "temp_home.h"
#include "test_ca.h"

namespace ombrix::sidecars::postgres {
namespace {

using namespace std::chrono_literals;
using ombrix::testing::PostgresCluster;

// What one psql run left behind; an exitCode of -1 means psql could not be run at all, and err
// then holds the reason.
struct Psql {
  int exitCode;
  std::string out, err;
};

// gtest builds a new fixture for each test, so each one gets its own home, CA, PostgreSQL and
// PgBouncers, and a secret changed in one test does not reach the next.
class PostgresE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.apply();
    // The CA is written inside the temporary home, so home_.apply() comes first. SSL_CERT_FILE
    // must point at it before a proxy dials, or the mode with an empty tlsConfig could not verify
    // PgBouncer's certificate.
    ca_ = ombrix::testing::TestCa::Create(home_.home() + "/ca");
    ::setenv("SSL_CERT_FILE", ca_.caCert.c_str(), 1);
    auto c = PostgresCluster::Start(ca_.serverCert, ca_.serverKey);
    ASSERT_TRUE(c.has_value()) << c.error().text();
    cluster_ = std::move(*c);
  }

  // A proxy in front of one PgBouncer, as the agent starts it, with smart routing to "pg1".
  std::unique_ptr<Sidecar> proxy(const std::string& authType, const std::string& tlsConfig, int& port,
                                 const std::string& debugConfig = "") {
    // Handed back through the reference so that the caller can point psql at it; every proxy gets
    // a port of its own.
    port = ombrix::testing::freeLoopbackPort();
    auto s = NewServer({.listenAddress = "localhost:" + std::to_string(port), .network = "tcp", .remoteHost = "localhost:" + std::to_string(cluster_->bouncerPort(authType)), .tlsConfig = tlsConfig, .debugConfig = debugConfig, .smartRouting = true, .resourceName = "pg1"}, {.auth = trust_.store, .deviceInfo = trust_.client});
    // EXPECT rather than ASSERT, since a gtest ASSERT can't return from a function with a value; a
    // failed start is recorded and the caller gets nullptr.
    EXPECT_TRUE(s.has_value()) << s.error().text();
    return s ? std::move(*s) : nullptr;
  }

  // Runs one statement and returns its bare output: -X skips the user's psqlrc, and -At prints
  // rows without headers, columns separated by "|". It blocks until psql ends, so tests that need
  // overlapping sessions call it from threads.
  Psql psql(int port, const std::string& user, const std::string& sql, const std::string& extra = "",
            std::vector<std::string> env = {}) {
    // extra goes last because libpq keeps the last value of a repeated keyword: "dbname=mydb@pg1"
    // in extra replaces the "dbname=mydb" set here.
    std::string conninfo = "host=127.0.0.1 port=" + std::to_string(port) + " user=" + user +
                           " dbname=mydb connect_timeout=10 " + extra;
    process::Options o;
    o.env = home_.env();
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.captureStderr = true;
    std::vector<std::string> argv{ombrix::testing::psqlPath(), "-X", "-At", "-v", "ON_ERROR_STOP=1", conninfo, "-c", sql};
    auto r = process::run(argv, o);
    if (!r) return {-1, "", r.error().text()};
    ombrix::testing::artifacts::keepCommandOutput(argv, r->out, r->err);
    while (!r->out.empty() && r->out.back() == '\n') r->out.pop_back();
    return {r->exitCode, r->out, r->err};
  }

  // Members are destroyed in reverse order, so the cluster goes before the home that holds the
  // certificate files it was started with.
  ombrix::testing::TempHome home_;
  ombrix::testing::TestCa ca_;
  std::unique_ptr<PostgresCluster> cluster_;
  // The credentials the proxy logs in with, whatever user psql names; tests overwrite the secrets
  // "db_username" and "db_password" in its store to provoke failures.
  testing::DeviceTrust trust_{PostgresCluster::kUser, PostgresCluster::kPassword};
};

TEST_F(PostgresE2E, QueriesRunInEveryMethodAndTlsMode) {
  for (std::string auth : {"scram-sha-256", "md5", "plain"}) {
    for (std::string tls : {"disabled", "insecure-skip-verify", ""}) {
      SCOPED_TRACE(auth + " / " + (tls.empty() ? "verify" : tls));
      int port = 0;
      auto p = proxy(auth, tls, port);
      ASSERT_NE(p, nullptr);
      // "someone" is not a role of the cluster, so the login works only if the proxy puts in the
      // stored user. Smart routing likewise turns "mydb" into "mydb@pg1".
      auto plain = psql(port, "someone", "select current_user || ' ' || current_database()");
      EXPECT_EQ(plain.exitCode, 0) << plain.err;
      EXPECT_EQ(plain.out, "alice mydb@pg1");
      // The part after "@" survives the replacement: "ombrix@ext" becomes "alice@ext", a second
      // role with the same password.
      auto prefixed = psql(port, "ombrix@ext", "select current_user || ' ' || current_database()");
      EXPECT_EQ(prefixed.exitCode, 0) << prefixed.err;
      EXPECT_EQ(prefixed.out, "alice@ext mydb@pg1");
      EXPECT_TRUE(p->Stop().has_value());
    }
  }
}

TEST_F(PostgresE2E, WrongOrMissingCredentialsReachPsql) {
  struct Case {
    // The text psql must show; SCRAM fails inside the SASL exchange and so words it differently
    // from the two password methods.
    std::string auth, serverError;
  } cases[] = {{"scram-sha-256", "FATAL:  SASL authentication failed"},
               {"md5", "FATAL:  password authentication failed"},
               {"plain", "FATAL:  password authentication failed"}};
  (void)trust_.store->SetSecret("db_password", "wrong");
  for (auto& c : cases) {
    SCOPED_TRACE(c.auth);
    int port = 0;
    auto p = proxy(c.auth, "", port);
    auto r = psql(port, "someone", "select 1");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find(c.serverError), std::string::npos) << r.err;
    p->Stop();
  }
  (void)trust_.store->SetSecret("db_username", "");
  (void)trust_.store->SetSecret("db_password", "");
  // With both secrets empty the proxy itself reports the error, hence "ERROR" here and not the
  // server's "FATAL".
  int port = 0;
  auto p = proxy("md5", "", port);
  // With prefer psql asks for TLS before its startup message, with disable it sends that message
  // at once; the error has to be readable both ways.
  for (std::string sslmode : {"sslmode=prefer", "sslmode=disable"}) {
    auto r = psql(port, "someone", "select 1", sslmode);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("ERROR:  Failed to get database credentials: no credentials found"), std::string::npos)
        << r.err;
  }
  p->Stop();
}

TEST_F(PostgresE2E, ConnectorRefusingTlsIsReported) {
  // Skipping verification still requires TLS, so both modes must fail alike, before any
  // certificate is looked at.
  for (std::string tls : {"insecure-skip-verify", ""}) {
    int port = 0;
    auto p = proxy("notls", tls, port);
    auto r = psql(port, "someone", "select 1");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("Failed to upgrade tcp connection to tls with remote server: failed to connect with remote "
                         "server: startup response is not a TLS handshake. TLS may not be enabled on the remote "
                         "server or the certificate may not be valid"),
              std::string::npos)
        << r.err;
    p->Stop();
  }
  // Without TLS towards it, the same Connector serves.
  int port = 0;
  auto p = proxy("notls", "disabled", port);
  EXPECT_EQ(psql(port, "someone", "select current_user").out, "alice");
  p->Stop();
}

TEST_F(PostgresE2E, FiftyConcurrentSessionsThroughOneProxy) {
  int port = 0;
  auto p = proxy("scram-sha-256", "", port);
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  // One slot per thread, so no lock is needed; the slots are read only after the joins.
  std::vector<std::string> errors(50);
  for (int i = 0; i < 50; ++i)
    clients.emplace_back([&, i] {
      // The sleep keeps the sessions open together. pg_sleep returns an empty value, so session 7
      // must print "|7|alice@ext"; its own number shows that replies did not cross between
      // sessions.
      auto r = psql(port, "ombrix@ext", "select pg_sleep(0.5), " + std::to_string(i) + ", current_user");
      if (r.exitCode == 0 && r.out == "|" + std::to_string(i) + "|alice@ext") ++ok;
      else errors[i] = r.err + r.out;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 50);
  for (auto& e : errors)
    if (!e.empty()) ADD_FAILURE() << e;
  p->Stop();
}

TEST_F(PostgresE2E, StoppingMidQueryEndsEverySessionPromptly) {
  int port = 0;
  auto p = proxy("md5", "", port);
  std::vector<std::thread> clients;
  std::vector<Psql> results(3);
  for (int i = 0; i < 3; ++i)
    clients.emplace_back([&, i] { results[i] = psql(port, "someone", "select pg_sleep(60)"); });
  bool running = false;
  // Up to 200 tries 50 ms apart, about 10 s plus the queries' own time, for all three sleeps to
  // reach PostgreSQL; stopping earlier would not test a stop in mid-query.
  for (int i = 0; i < 200 && !running; ++i) {
    // Asked directly of PostgreSQL, past the proxy under test. This query's own text differs from
    // the one it compares with, so it does not count itself.
    auto n = cluster_->Superuser("select count(*) from pg_stat_activity where query = 'select pg_sleep(60)' and "
                                 "state = 'active'");
    running = n && *n == "3";
    if (!running) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(running);
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(p->Stop().has_value());
  // The queries have most of their 60 s left, so Stop can meet this limit only by cutting the
  // sessions, not by waiting for them.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  for (auto& t : clients) t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  for (auto& r : results) {
    EXPECT_NE(r.exitCode, 0);
    // libpq's own message for a connection that closes without a final error from the server.
    EXPECT_NE(r.err.find("server closed the connection unexpectedly"), std::string::npos) << r.err;
  }
}

TEST_F(PostgresE2E, DebugModesRelayWithoutRewriting) {
  {
    // Decoded and relayed as it is: psql logs in itself, with its own user, database and password.
    int port = 0;
    auto p = proxy("scram-sha-256", "", port, "wire-interpret-only");
    // Nothing is replaced in this mode, so psql has to give the real role, password and routed
    // database name itself.
    auto r = psql(port, "alice", "select current_user || ' ' || current_database()", "sslmode=disable dbname=mydb@pg1",
                  {std::string("PGPASSWORD=") + PostgresCluster::kPassword});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "alice mydb@pg1");
    p->Stop();
  }
  {
    // Bytes only: psql's own TLS runs end to end with the Connector.
    int port = 0;
    // "disabled" keeps the proxy from starting TLS of its own, and sslmode=require makes psql give
    // up if TLS is declined, so a successful query shows that the handshake passed through the
    // proxy.
    auto p = proxy("md5", "disabled", port, "tcp-only");
    auto r = psql(port, "alice", "select current_user",
                  "sslmode=require dbname=mydb@pg1", {std::string("PGPASSWORD=") + PostgresCluster::kPassword});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "alice");
    p->Stop();
  }
}

}  // namespace
}  // namespace ombrix::sidecars::postgres
