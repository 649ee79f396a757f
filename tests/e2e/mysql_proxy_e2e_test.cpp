// The MySQL sidecar between real clients (the mariadb program, the mysql2 driver) and MariaDB.
#include <gtest/gtest.h>

#include <filesystem>

#include "artifacts.h"
#include "auth/auth.h"
#include "core/process.h"
#include "mysql_mariadb.h"
#include "sidecars/mysql/self_signed_cert.h"
#include "sidecars/mysql/server_key.h"
#include "sidecars/mysql/server.h"
#include "temp_home.h"
#include "test_ca.h"

namespace ombrix::sidecars::mysql {
namespace {

using ombrix::testing::MariaDb;

// Sets up a MariaDB server with a certificate from a test CA, plus a secret store holding the
// login that server accepts. Clients talk to a sidecar made by proxy() under other user names, so
// a query that works shows the sidecar logged in with the stored credentials.
class MySqlProxyE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    home.apply();
    // SSL_CERT_FILE replaces OpenSSL's default CA file, so it must be set before a sidecar
    // verifies the server's certificate.
    ca = ombrix::testing::TestCa::Create(home.home() + "/ca");
    ::setenv("SSL_CERT_FILE", ca.caCert.c_str(), 1);
    std::string error;
    db = MariaDb::Start({ca.serverCert, ca.serverKey}, error);
    ASSERT_TRUE(db) << error;
    std::string out;
    ASSERT_TRUE(db->AddLogin("ds", "ds-pw", &out)) << out;
    ASSERT_TRUE(db->Exec("CREATE DATABASE mydb; CREATE DATABASE otherdb;"
                         "CREATE TABLE mydb.items (id INT PRIMARY KEY, name VARCHAR(20)) DEFAULT CHARSET=utf8mb4;"
                         "INSERT INTO mydb.items VALUES (1, 'apple'), (2, 'pear');"
                         "CREATE TABLE otherdb.notes (n TEXT);",
                         &out))
        << out;
    // These values must match the AddLogin call above; WrongDataStoreCredentialsGiveError1043
    // shows what a mismatch does.
    store = std::make_shared<auth::Auth>("ombrix-test", true);
    ASSERT_TRUE(store->SetSecret(auth::keys::DBUsername, "ds"));
    ASSERT_TRUE(store->SetSecret(auth::keys::DBPassword, "ds-pw"));
    // Smaller keys are quicker to generate. TearDown puts the normal size back, even when SetUp
    // fails part way.
    SetServerKeyBits(2048);
  }
  void TearDown() override {
    SetServerKeyBits(kCertKeyBits);
    ::unsetenv("SSL_CERT_FILE");
  }

  // Listens on port 0, so the system picks the port and tests have to ask portOf for it. Without
  // `secrets` the fixture's own store is used. A failed start is recorded and gives null.
  std::unique_ptr<Sidecar> proxy(const std::string& tlsConfig = "", std::shared_ptr<auth::Auth> secrets = nullptr) {
    auto s = NewServer({.listenAddress = "localhost:0", .network = "tcp", .remoteHost = "127.0.0.1:" + std::to_string(db->port()), .tlsConfig = tlsConfig, .resourceName = "mydb-resource"}, {.auth = secrets ? secrets : store});
    EXPECT_TRUE(s) << s.error().text();
    return s ? std::move(*s) : nullptr;
  }
  // The cast is unchecked and holds because the sidecars passed here come from this namespace's
  // NewServer.
  static std::string portOf(const std::unique_ptr<Sidecar>& s) {
    return std::to_string(static_cast<Server&>(*s).port());
  }
  process::Outcome mariadb(const std::unique_ptr<Sidecar>& s, std::vector<std::string> args) {
    std::vector<std::string> argv = {"mariadb", "--no-defaults", "-h", "127.0.0.1", "-P", portOf(s), "--batch"};
    argv.insert(argv.end(), args.begin(), args.end());
    process::Options o;
    o.captureStderr = true;
    o.env = home.env();
    auto r = process::run(argv, o);
    EXPECT_TRUE(r);
    if (r) ombrix::testing::artifacts::keepCommandOutput(argv, r->out, r->err);
    return r.value_or(process::Outcome{});
  }

  // Members are destroyed in reverse order, so the database is gone before the home folder that
  // holds the CA files.
  ombrix::testing::TempHome home;
  ombrix::testing::TestCa ca;
  std::unique_ptr<MariaDb> db;
  std::shared_ptr<auth::Auth> store;
};

TEST_F(MySqlProxyE2e, MariadbClientQueriesSwitchesDatabasesAndIsRefusedAPassword) {
  auto s = proxy();  // verify mode: MariaDB's certificate comes from the test CA
  auto r = mariadb(s, {"-u", "anyone", "mydb", "-e", "select id, name from items order by id"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "id\tname\n1\tapple\n2\tpear\n");

  r = mariadb(s, {"-u", "anyone", "mydb", "-e",
                  "USE otherdb; select database(); insert into notes values ('héllo'); select n from notes;"
                  " select current_user(), (select variable_value from information_schema.session_status where variable_name='Ssl_cipher') <> '' as tls_to_connector"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "database()\notherdb\nn\nhéllo\ncurrent_user()\ttls_to_connector\nds@%\t1\n");

  // Only the sum is checked, as the reported TLS version depends on the installed libraries.
  r = mariadb(s, {"--ssl", "-u", "someone", "-e", "show status like 'Ssl_version'; select 1+1"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("2\n"), std::string::npos) << r.out;

  // A client that sends a password is refused with and without TLS, and the error names the user
  // the client gave, not "ds".
  for (std::vector<std::string> args : {std::vector<std::string>{"-u", "anyone", "-psecret", "-e", "select 1"},
                                        std::vector<std::string>{"--ssl", "-u", "anyone", "-psecret", "-e", "select 1"}}) {
    r = mariadb(s, args);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("ERROR 1045 (28000): Access denied for user 'anyone'@'127.0.0.1' (using password: YES)"),
              std::string::npos)
        << r.err;
  }

  // The server's own error number and SQLSTATE must reach the client unchanged.
  r = mariadb(s, {"-u", "anyone", "mydb", "-e", "select * from missing"});
  EXPECT_NE(r.err.find("ERROR 1146 (42S02)"), std::string::npos) << r.err;
  EXPECT_TRUE(s->Stop());
}

// The server's refusal of the stored login reaches the client as 1043, not as 1045, which would
// suggest that the client's own password was wrong.
TEST_F(MySqlProxyE2e, WrongDataStoreCredentialsGiveError1043) {
  auto wrong = std::make_shared<auth::Auth>("ombrix-test", true);
  ASSERT_TRUE(wrong->SetSecret(auth::keys::DBUsername, "ds"));
  ASSERT_TRUE(wrong->SetSecret(auth::keys::DBPassword, "not-the-password"));
  auto s = proxy("", wrong);
  auto r = mariadb(s, {"-u", "anyone", "mydb", "-e", "select 1"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("ERROR 1043 (08S01): Failed to connect to database"), std::string::npos) << r.err;
}

TEST_F(MySqlProxyE2e, DisabledTlsAgainstAConnectorThatRequiresTls) {
  std::string out;
  // MariaDB counts Unix sockets as secure transport, so Exec keeps working while plain TCP logins
  // are turned away.
  ASSERT_TRUE(db->Exec("SET GLOBAL require_secure_transport = ON", &out)) << out;
  auto plain = proxy("disabled");
  auto r = mariadb(plain, {"-u", "anyone", "mydb", "-e", "select 1"});
  EXPECT_NE(r.err.find("ERROR 1043 (08S01): Failed to connect to database"), std::string::npos) << r.err;
  // Skipping verification still encrypts, so the same server accepts this sidecar.
  auto skip = proxy("insecure-skip-verify");
  r = mariadb(skip, {"-u", "anyone", "mydb", "-e", "select (select variable_value from information_schema.session_status where variable_name='Ssl_cipher') <> '' as tls"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "tls\n1\n");
}

TEST_F(MySqlProxyE2e, Mysql2PreparedStatementsRoundTripEveryTypeLikeADirectConnection) {
  std::string nodeDir = OMBRIX_E2E_NODE_DIR;
  ASSERT_TRUE(std::filesystem::exists(nodeDir + "/node_modules/mysql2")) << "run ./run deps (npm ci in " << nodeDir << ")";
  auto s = proxy();
  // Runs the script against the given port and returns its output. Variables in `env` are appended
  // after those of the temporary home.
  auto run = [&](const std::string& port, std::vector<std::string> env) {
    process::Options o;
    o.captureStderr = true;
    o.env = home.env();
    o.env.insert(o.env.end(), env.begin(), env.end());
    std::vector<std::string> argv{"node", nodeDir + "/mysql_types.js", port, "mydb"};
    auto r = process::run(argv, o);
    EXPECT_TRUE(r);
    if (r) ombrix::testing::artifacts::keepCommandOutput(argv, r->out, r->err);
    EXPECT_EQ(r->exitCode, 0) << r->err;
    return r->out;
  };
  // The direct run needs the real login; the proxied run gets none here, since the sidecar
  // supplies it.
  std::string direct = run(std::to_string(db->port()), {"MYSQL_USER=ds", "MYSQL_PASSWORD=ds-pw"});
  std::string proxied = run(portOf(s), {});
  EXPECT_EQ(proxied, direct);
  // Equality alone would also hold for two outputs lacking these values. 18446744073709551615 is
  // 2^64-1, too large for an exact JavaScript number, so it must appear as a string; -838:59:59 is
  // the lowest TIME value.
  EXPECT_NE(direct.find("\"biu\": \"18446744073709551615\""), std::string::npos) << direct;
  EXPECT_NE(direct.find("\"tm\": \"-838:59:59.000000\""), std::string::npos);
  EXPECT_NE(direct.find("\"errno\": 1146"), std::string::npos);
  EXPECT_NE(direct.find("\"v\": 42"), std::string::npos);
}

TEST_F(MySqlProxyE2e, SessionKeysHaveTheFullSize) {
  // Undoes the 2048 bits from SetUp, and has to come before proxy() so that the sidecar is created
  // with the full size.
  SetServerKeyBits(kCertKeyBits);
  auto s = proxy();
  process::Options o;
  o.captureStderr = true;
  auto r = process::run({"openssl", "s_client", "-starttls", "mysql", "-connect", "127.0.0.1:" + portOf(s)}, o);
  ASSERT_TRUE(r);
  EXPECT_NE(r->out.find("Server public key is 6144 bit"), std::string::npos) << r->out;
}

}  // namespace
}  // namespace ombrix::sidecars::mysql
