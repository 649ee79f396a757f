/*
 * Runs the MySQL proxy in-process between a real MariaDB client and FakeMySql, which plays the
 * Connector and records what reaches it. The fixture supplies stored credentials, a small key size
 * and captured logs; each test starts its own proxy on a free port. Results are then checked from
 * three sides: the client's error codes, the fake's recorded state and the proxy's log. The last
 * test skips the client library and speaks the start of the protocol by hand, to see the
 * certificate of each session.
 */
#include "sidecars/mysql/server.h"

#include <gtest/gtest.h>
#include <mysql.h>

#include <fcntl.h>
#include <signal.h>
#include <openssl/ssl.h>

#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "core/log.h"
#include "core/process.h"
#include "sidecars/mysql/codec/codec.h"
#include "sidecars/mysql/self_signed_cert.h"
#include "sidecars/mysql/server_key.h"
#include "mysql/fake_handlers.h"
#include "mysql/mariadb_client.h"
#include "mysql/blocking_packet_conn.h"
#include "mysql/mariadb_handles.h"
#include "log_capture.h"
#include "temp_home.h"
#include "test_ca.h"

namespace ombrix::sidecars::mysql {
namespace {

using namespace std::chrono_literals;
using testing::FakeMySql;
using testing::ResultHandle;

// A null db is sent as an empty name, meaning that no database is chosen at login.
std::unique_ptr<testing::MariaDbConn> connect(int port, const char* db = nullptr, bool tls = false) {
  return testing::connectMariaDb(
      port, {.user = "local-user", .password = "", .database = db ? db : "", .tls = tls, .timeoutSeconds = 20});
}

class MySqlServer : public ::testing::Test {
 protected:
  void SetUp() override {
    home.apply();
    // Must come before start(), because a server key takes its size when its search begins.
    SetServerKeyBits(2048);
    capture.emplace();
    store = std::make_shared<auth::Auth>("ombrix-test", true);
    ASSERT_TRUE(store->SetSecret(auth::keys::DBUsername, "dbuser"));
    ASSERT_TRUE(store->SetSecret(auth::keys::DBPassword, "dbpw"));
  }
  // Undoes what is process-wide, so that later tests see the default key size and no test CA.
  void TearDown() override {
    capture.reset();
    SetServerKeyBits(kCertKeyBits);
    ::unsetenv("SSL_CERT_FILE");
  }
  std::unique_ptr<Sidecar> start(const std::string& remote, const std::string& tlsConfig) {
    // Port 0 lets the system pick a free port, which portOf reads back.
    auto s = NewServer({.listenAddress = "localhost:0", .network = "tcp", .remoteHost = remote, .tlsConfig = tlsConfig, .resourceName = "res1"}, {.auth = store});
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed start is recorded
    // here and null is returned.
    EXPECT_TRUE(s) << s.error().text();
    return s ? std::move(*s) : nullptr;
  }
  static int portOf(const std::unique_ptr<Sidecar>& s) { return static_cast<Server&>(*s).port(); }

  ombrix::testing::TempHome home;
  std::optional<ombrix::testing::LogCapture> capture;
  std::shared_ptr<auth::Auth> store;
};

std::shared_ptr<SSL_CTX> tlsFrom(const std::string& cert, const std::string& key) {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  SSL_CTX_use_certificate_file(ctx.get(), cert.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_use_PrivateKey_file(ctx.get(), key.c_str(), SSL_FILETYPE_PEM);
  return ctx;
}

// The client logs in as local-user with no password, while the Connector must see only dbuser, the
// stored name. This shows that the proxy logs in on its own account instead of passing the
// client's login on.
TEST_F(MySqlServer, LogsInToTheConnectorWithTheStoredCredentialsAndRelaysCommands) {
  FakeMySql connector;
  connector.state.password = "dbpw";
  auto server = start("127.0.0.1:" + std::to_string(connector.port()), "disabled");
  auto c = connect(portOf(server), "shop");
  ASSERT_TRUE(c->m) << c->message;
  ASSERT_EQ(mysql_query(c->m, "select rows"), 0) << mysql_error(c->m);
  {
    ResultHandle res(mysql_store_result(c->m));
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(mysql_num_rows(res.get()), 2u);
  }
  EXPECT_EQ(mysql_select_db(c->m, "other"), 0);
  EXPECT_NE(mysql_query(c->m, "garbage"), 0);
  EXPECT_EQ(mysql_errno(c->m), 1064u) << "the Connector's own error";
  EXPECT_STREQ(mysql_sqlstate(c->m), "42000");
  // Unlike the 1064 above, this error is the proxy's own: it answers command 27 itself with 1105,
  // and the session must survive that.
  EXPECT_NE(mysql_set_server_option(c->m, MYSQL_OPTION_MULTI_STATEMENTS_ON), 0);
  EXPECT_EQ(mysql_errno(c->m), 1105u);
  EXPECT_STREQ(mysql_error(c->m), "command 27 not supported");
  EXPECT_EQ(mysql_query(c->m, "ok"), 0) << "the session goes on";
  {
    std::lock_guard lock(connector.state.mu);
    EXPECT_EQ(connector.state.users, std::vector<std::string>{"dbuser"});
    // "shop" comes from the login and "other" from mysql_select_db, in that order.
    EXPECT_EQ(connector.state.databases, (std::vector<std::string>{"shop", "other"}));
  }
  auto established = capture->find("MySQL connection established");
  ASSERT_EQ(established.size(), 1u);
  EXPECT_EQ(established[0]["user"], "local-user");
  EXPECT_EQ(established[0]["database"], "shop");
  EXPECT_EQ(capture->find("RemoteHostname: 127.0.0.1:" + std::to_string(connector.port())).size(), 1u);
  EXPECT_EQ(capture->find("TLS config is set to disabled, skipping TLS").size(), 1u);
  EXPECT_EQ(capture->find("Unknown MySQL command: 27").size(), 1u);
  // The client leaves first, so this Stop does not have to break off a client;
  // StopEndsEverySessionPromptly covers that case.
  c.reset();
  EXPECT_TRUE(server->Stop());
}

TEST_F(MySqlServer, NoDatabaseNamedThenOneChosenLater) {
  FakeMySql connector;
  connector.state.password = "dbpw";
  auto server = start("127.0.0.1:" + std::to_string(connector.port()), "disabled");
  auto c = connect(portOf(server));
  ASSERT_TRUE(c->m) << c->message;
  EXPECT_EQ(mysql_select_db(c->m, "later"), 0);
  std::lock_guard lock(connector.state.mu);
  // Exactly one entry: the login without a database must not have recorded an empty name.
  EXPECT_EQ(connector.state.databases, std::vector<std::string>{"later"});
  EXPECT_EQ(capture->find("MySQL connection established")[0]["database"], "");
}

TEST_F(MySqlServer, LoginFailuresAtTheConnectorBecomeError1043) {
  FakeMySql connector;
  connector.state.password = "something else";
  auto server = start("127.0.0.1:" + std::to_string(connector.port()), "disabled");
  auto c = connect(portOf(server), "shop");
  // The Connector refuses the password with 1045, but the client sees only the general 1043. The
  // real cause is looked for in the log below.
  EXPECT_EQ(c->error, 1043u);
  EXPECT_EQ(c->sqlstate, "08S01");
  EXPECT_EQ(c->message, "Failed to connect to database");
  auto failed = capture->find("Failed to connect to backend");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "error");
  EXPECT_NE(failed[0]["error"].get<std::string>().find("failed to connect to backend: ERROR 1045 (28000)"),
            std::string::npos);

  int closedPort = connector.port();
  // Here the Connector cannot be reached at all, as nothing is expected to listen on port 1, and
  // the client must get the same 1043 as for a refused login.
  auto nowhere = start("127.0.0.1:1", "disabled");
  EXPECT_EQ(connect(portOf(nowhere))->error, 1043u);
  (void)closedPort;
}

// Pairs each kind of Connector with TLS settings. Where a setting makes a Connector fail, another
// row reaches the same Connector with a looser setting, so the failure is down to the TLS check
// and not to the network or the password.
TEST_F(MySqlServer, TlsModesTowardsTheConnector) {
  auto ca = ombrix::testing::TestCa::Create(home.home() + "/ca");
  ::setenv("SSL_CERT_FILE", ca.caCert.c_str(), 1);
  auto trusted = tlsFrom(ca.serverCert, ca.serverKey);
  // Signed by itself and not by the test CA, so verification has no trusted issuer for it.
  auto self = GenerateSelfSignedCert(2048);
  std::shared_ptr<SSL_CTX> untrusted(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  SSL_CTX_use_certificate(untrusted.get(), self->tls.certificate.get());
  SSL_CTX_use_PrivateKey(untrusted.get(), self->tls.privateKey.get());

  FakeMySql good(trusted), bad(untrusted), otherName(trusted, "127.0.0.2"), plain;
  for (auto* f : {&good, &bad, &otherName, &plain}) f->state.password = "dbpw";
  auto at = [](FakeMySql& f, const char* host = "127.0.0.1") { return std::string(host) + ":" + std::to_string(f.port()); };
  struct Case {
    std::string remote, tlsConfig;
    // 0 means that the login succeeds.
    unsigned wantError;
  } cases[] = {
      {at(good), "", 0},
      {at(good, "localhost"), "verify", 0},
      {at(good), "Disabled", 0},  // another letter case is not a named value: verify
      {at(bad), "", 1043},
      {at(bad), "insecure-skip-verify", 0},
      {at(otherName, "127.0.0.2"), "", 1043},
      {at(otherName, "127.0.0.2"), "insecure-skip-verify", 0},
      {at(plain), "", 1043},
      {at(plain), "disabled", 0},
  };
  // Each round has a fresh proxy, since the TLS setting is fixed at start. conn is destroyed
  // before server, being declared after it.
  for (auto& c : cases) {
    auto server = start(c.remote, c.tlsConfig);
    auto conn = connect(portOf(server));
    EXPECT_EQ(conn->error, c.wantError) << c.remote << " " << c.tlsConfig << ": " << conn->message;
  }
  auto verify = capture->find("TLS config is set to verify");
  ASSERT_FALSE(verify.empty());
  EXPECT_EQ(verify[0]["serverName"], "127.0.0.1");
  // One for each of the two insecure-skip-verify rows.
  EXPECT_EQ(capture->find("TLS config is set to insecure-skip-verify").size(), 2u);
}

// "[::1]:1" has several colons. Cutting at the last one leaves "[::1]", brackets included, where
// cutting at the first would leave "[". The connection itself is expected to fail; the name is
// read from the log.
TEST_F(MySqlServer, ServerNameIsEverythingBeforeTheLastColon) {
  auto server = start("[::1]:1", "");
  EXPECT_EQ(connect(portOf(server))->error, 1043u);
  auto verify = capture->find("TLS config is set to verify");
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(verify[0]["serverName"], "[::1]");
}

TEST_F(MySqlServer, WithoutCredentialsTheClientGetsNoGreeting) {
  auto empty = std::make_shared<auth::Auth>("ombrix-test", true);
  auto s = NewServer({.listenAddress = "localhost:0", .network = "tcp", .remoteHost = "127.0.0.1:1", .tlsConfig = "disabled", .resourceName = "res1"}, {.auth = empty});
  ASSERT_TRUE(s);
  auto c = Stream::Dial("127.0.0.1:" + std::to_string(portOf(*s)), 2s);
  ASSERT_TRUE(c);
  (*c)->SetReadTimeout(10s);
  char b;
  // Zero bytes means that the proxy closed the connection without sending anything. value_or(1)
  // turns a read error, such as a timeout, into a mismatch, so only a clean end passes.
  EXPECT_EQ((*c)->ReadSome(&b, 1).value_or(1), 0u);
  EXPECT_EQ(capture->find("Failed to get database credentials").size(), 1u);
}

TEST_F(MySqlServer, ListenFailuresAreReturned) {
  auto first = start("127.0.0.1:1", "disabled");
  // first is still alive and holds the port, so a second listener on it must be refused.
  auto again = NewServer({.listenAddress = "localhost:" + std::to_string(portOf(first)), .network = "tcp", .remoteHost = "127.0.0.1:1", .tlsConfig = "", .resourceName = "r"}, {.auth = store});
  EXPECT_FALSE(again);
  EXPECT_FALSE(NewServer({.listenAddress = "localhost:1", .network = "udp", .remoteHost = "127.0.0.1:1", .tlsConfig = "", .resourceName = "r"}, {.auth = store}));
}

// Stops the proxy with three sessions in different states: idle after login, in the middle of a
// query, and still waiting for the client's handshake response.
TEST_F(MySqlServer, StopEndsEverySessionPromptly) {
  FakeMySql connector;
  connector.state.password = "dbpw";
  connector.state.blockQueries = true;
  auto server = start("127.0.0.1:" + std::to_string(connector.port()), "disabled");
  int port = portOf(server);
  auto idle = connect(port);
  ASSERT_TRUE(idle->m) << idle->message;
  auto busy = connect(port);
  ASSERT_TRUE(busy->m) << busy->message;
  // The query does not return until Stop breaks the session, so it needs a thread of its own.
  std::thread blocked([&] { EXPECT_NE(mysql_query(busy->m, "block"), 0); });
  auto silent = Stream::Dial("127.0.0.1:" + std::to_string(port), 2s);  // never answers the greeting
  ASSERT_TRUE(silent);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // Waits until the query has reached the Connector; otherwise Stop could run before that session
  // is busy. The lock is released on each round, so the fake can record the query.
  while (std::chrono::steady_clock::now() < deadline) {
    std::lock_guard lock(connector.state.mu);
    if (!connector.state.queries.empty()) break;
  }
  (*silent)->SetReadTimeout(30s);
  testing::BlockingPacketConn greeting(*silent);
  ASSERT_TRUE(greeting.ReadPacket());  // its session now waits for the handshake response
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(server->Stop());
  // Far below the client's 20 s and the silent stream's 30 s timeouts, so Stop cannot pass merely
  // because one of them ran out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  blocked.join();
  EXPECT_NE(mysql_query(idle->m, "ok"), 0);
  char b;
  // Here a read error counts as closed too, as value_or(0) shows; only a byte received would fail.
  EXPECT_EQ((*silent)->ReadSome(&b, 1).value_or(0), 0u);
}

// What a client sees when it switches to TLS: the certificate (DER) and its public key (PEM).
std::pair<std::string, std::string> sessionCertificate(int port) {
  auto c = Stream::Dial("127.0.0.1:" + std::to_string(port), 2s);
  if (!c) return {};
  (*c)->SetReadTimeout(60s);
  testing::BlockingPacketConn pc(*c);
  if (!pc.ReadPacket()) return {};
  std::string sslRequest;
  // 4 + 4 + 1 + 23 = 32 bytes: the fixed head of a handshake response, with no user name after it.
  // With CAP_SSL set, the server takes this as a request to switch to TLS.
  Writer(sslRequest).u32(CAP_PROTOCOL_41 | CAP_SSL | CAP_SECURE_CONNECTION).u32(1u << 24).u8(45).zeros(23);
  if (!pc.WritePacket(sslRequest) || !pc.Flush()) return {};
  // SSL_connect is called once and not retried, so the socket has to block; otherwise it would
  // return early, wanting to read, and count as a failed handshake.
  int fd = (*c)->fd();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // A client context does not verify the peer by default, so the proxy's certificate is accepted
  // without a CA.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  SSL_set_fd(ssl.get(), fd);
  if (SSL_connect(ssl.get()) != 1) {
    ADD_FAILURE() << "TLS handshake: " << tlsErrorText();
    return {};
  }
  std::unique_ptr<X509, decltype(&X509_free)> cert(SSL_get1_peer_certificate(ssl.get()), X509_free);
  char subject[256];
  X509_NAME_oneline(X509_get_subject_name(cert.get()), subject, sizeof subject);
  EXPECT_STREQ(subject, "/O=Ombrix");
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself, and it must be freed with OPENSSL_free
  // once copied.
  int n = i2d_X509(cert.get(), &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return {out, PublicKeyPem(X509_get0_pubkey(cert.get())).value_or("")};
}

// A connection pool opening many connections at once: one key for all, searched for once
// (not once per session), and a certificate of its own for each.
TEST_F(MySqlServer, EachSessionOffersItsOwnCertificateSignedWithTheProxysOneKey) {
  FakeMySql connector;
  auto server = start("127.0.0.1:" + std::to_string(connector.port()), "disabled");
  ::signal(SIGPIPE, SIG_IGN);  // as main does: TLS writes to a client that has left raise it
  constexpr int kClients = 20;
  std::vector<std::pair<std::string, std::string>> seen(kClients);
  std::vector<std::thread> clients;
  // Each thread writes only its own element of seen, which has its full size from the start, so no
  // lock is needed. i is captured by value because the loop goes on changing it.
  for (int i = 0; i < kClients; ++i) clients.emplace_back([&, i] { seen[i] = sessionCertificate(portOf(server)); });
  for (auto& t : clients) t.join();
  std::set<std::string> certs, keys;
  for (auto& [cert, key] : seen) {
    EXPECT_FALSE(cert.empty());
    certs.insert(cert);
    keys.insert(key);
  }
  // The sets drop duplicates: two sessions sharing a certificate would leave 19 here, and a second
  // key would make the next count 2.
  EXPECT_EQ(certs.size(), static_cast<std::size_t>(kClients));
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_TRUE(static_cast<Server&>(*server).KeyReady());
}

}  // namespace
}  // namespace ombrix::sidecars::mysql
