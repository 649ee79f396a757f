// 50 MySQL sessions at once through the MySQL proxy to MariaDB, each running server-side
// prepared statements (mysql2's execute) in a loop with every answer checked, and the
// process serving the proxy back to its idle threads, descriptors and memory afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "artifacts.h"
#include "auth/auth.h"
#include "core/allocator.h"
#include "core/process.h"
#include "footprint.h"
#include "mysql_mariadb.h"
#include "sidecars/mysql/self_signed_cert.h"
#include "sidecars/mysql/server_key.h"
#include "sidecars/mysql/server.h"
#include "temp_home.h"
#include "test_ca.h"

namespace ombrix::load {
namespace {

using namespace std::chrono_literals;

constexpr int kSessions = 50;
constexpr int kLoadSeconds = 30;

class MySqlLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    allocator::LimitArenas();  // as in the agent, where this proxy runs
    home.apply();
    ca = testing::TestCa::Create(home.home() + "/ca");
    ::setenv("SSL_CERT_FILE", ca.caCert.c_str(), 1);
    std::string error;
    db = testing::MariaDb::Start({ca.serverCert, ca.serverKey}, error);
    ASSERT_TRUE(db) << error;
    std::string out;
    std::string rows;
    for (int id = 1; id <= 1000; ++id)
      rows += (id > 1 ? ",(" : "(") + std::to_string(id) + ",'item-" + std::to_string(id) + "')";
    ASSERT_TRUE(db->AddLogin("ds", "ds-pw", &out)) << out;
    ASSERT_TRUE(
        db->Exec("CREATE DATABASE loaddb; CREATE TABLE loaddb.items (id INT PRIMARY KEY, name VARCHAR(20));"
                 "CREATE TABLE loaddb.seen (run INT, session INT, k INT, note VARCHAR(40), KEY (run, session));"
                 "INSERT INTO loaddb.items VALUES " +
                     rows + ";",
                 &out))
        << out;
    store = std::make_shared<auth::Auth>("ombrix-test", true);
    ASSERT_TRUE(store->SetSecret(auth::keys::DBUsername, "ds"));
    ASSERT_TRUE(store->SetSecret(auth::keys::DBPassword, "ds-pw"));
    // 2048 bits instead of the product's 6144 keep the proxy's key search short on a small
    // machine; the key size changes the cost of a connect only, not what this load measures.
    sidecars::mysql::SetServerKeyBits(2048);
    auto s = sidecars::mysql::NewServer({.listenAddress = "localhost:0", .network = "tcp", .remoteHost = "127.0.0.1:" + std::to_string(db->port()), .tlsConfig = "", .resourceName = "loaddb-resource"}, {.auth = store});
    ASSERT_TRUE(s) << s.error().text();
    proxy = std::move(*s);
  }
  void TearDown() override {
    if (proxy) {
      EXPECT_TRUE(proxy->Stop());
    }
    proxy.reset();
    sidecars::mysql::SetServerKeyBits(sidecars::mysql::kCertKeyBits);
    ::unsetenv("SSL_CERT_FILE");
  }

  // The node client with this many sessions for this long; its JSON summary.
  nlohmann::json load(int sessions, int seconds) {
    process::Options o;
    o.env = home.env();
    o.env.push_back(std::string("NODE_PATH=") + OMBRIX_LOAD_NODE_MODULES);
    o.captureStderr = true;
    std::vector<std::string> argv{"node",   OMBRIX_LOAD_MYSQL_SCRIPT, std::to_string(port()),
                                  "loaddb", std::to_string(sessions), std::to_string(seconds)};
    auto r = process::run(argv, o);
    EXPECT_TRUE(r) << r.error().text();
    if (!r) return {};
    testing::artifacts::keepCommandOutput(argv, r->out, r->err);
    EXPECT_EQ(r->exitCode, 0) << r->err;
    return nlohmann::json::parse(r->out, nullptr, false);
  }
  int port() const { return static_cast<sidecars::mysql::Server&>(*proxy).port(); }

  testing::TempHome home;
  testing::TestCa ca;
  std::unique_ptr<testing::MariaDb> db;
  std::shared_ptr<auth::Auth> store;
  std::unique_ptr<sidecars::Sidecar> proxy;
};

TEST_F(MySqlLoad, FiftySessionsWithPreparedStatements) {
  ASSERT_TRUE(std::filesystem::exists(std::string(OMBRIX_LOAD_NODE_MODULES) + "/mysql2"))
      << "run ./run deps (npm ci in tests/e2e/node)";
  auto warm = load(2, 1);
  ASSERT_EQ(warm.value("failures", -1), 0) << warm.dump();
  Footprint idle = idleFootprint(::getpid());

  auto started = std::chrono::steady_clock::now();
  auto result = load(kSessions, kLoadSeconds);
  auto ran = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  Footprint after = settledFootprint(::getpid(), idle, 30s, 3s);
  std::printf(
      "mysql load: %d of %d sessions held at once, %ld prepared statements, %d failures, %lld s\n"
      "proxy process idle: %s\nproxy process after: %s\n",
      result.value("held", -1), kSessions, result.value("statements", -1L), result.value("failures", -1),
      static_cast<long long>(ran.count()), idle.text().c_str(), after.text().c_str());
  RecordProperty("statements", std::to_string(result.value("statements", -1L)));

  EXPECT_EQ(result.value("held", -1), kSessions) << result.dump();
  EXPECT_EQ(result.value("failures", -1), 0) << result.value("first", "");
  EXPECT_GT(result.value("statements", -1L), kSessions * 10L);
  expectBackToIdle(idle, after);
}

}  // namespace
}  // namespace ombrix::load
