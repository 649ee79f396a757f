/*
 * These tests run a real Server on loopback between a test client and a FakeConnector whose
 * handler scripts the remote side. The fixture shares one temporary home, one test CA and one
 * server TLS context across the suite, while the credential store and device key are made anew for
 * each test. A test usually starts a connector, passes its address to listen(), dials the port
 * that at() reports, and then checks what either end received. Failure cases go through refusal(),
 * which reads the single ErrorResponse a client gets in place of a session. One test calls
 * upgradeToTLS directly, without a Server.
 */
#include "sidecars/postgres/server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "log_capture.h"
#include "sidecars/common/event_loops.h"
#include "postgres/test_peers.h"
#include "sidecars/postgres/tls_upgrade.h"
#include "temp_home.h"
#include "test_ca.h"

namespace ombrix::sidecars::postgres {
namespace {

using namespace codec;
using namespace std::chrono_literals;
using testing::AuthMethod;
using testing::Client;
using testing::DeviceTrust;
using testing::FakeConnector;
using ombrix::testing::LogCapture;

// DeviceTrust stores this password and the fake connector authenticates against it, so a login
// succeeds only if the proxy supplies the stored password; the test clients never give one.
constexpr const char* kPassword = "Pw-server-test";

class PostgresServer : public ::testing::Test {
 protected:
  // The order matters: the CA files are created under the temporary home, SSL_CERT_FILE then makes
  // OpenSSL's default trust store read that CA, and the server context is loaded from the
  // certificate the CA issued.
  static void SetUpTestSuite() {
    home_ = new ombrix::testing::TempHome();
    home_->apply();
    ca_ = new ombrix::testing::TestCa(ombrix::testing::TestCa::Create(home_->home() + "/ca"));
    ::setenv("SSL_CERT_FILE", ca_->caCert.c_str(), 1);
    tls_ = testing::serverTlsContext(ca_->serverCert, ca_->serverKey);
  }
  static void TearDownTestSuite() {
    SSL_CTX_free(tls_);
    delete ca_;
    delete home_;
  }

  // Only the fields a test wants to vary, such as the waits, belong in extra; the six set here
  // overwrite whatever it held. Port 0 lets the system choose a free port, which at() reads back.
  // Returns null, after a recorded failure, when listening fails.
  std::unique_ptr<Server> listen(const std::string& remote, const std::string& tlsConfig, ServerConfig extra = {}) {
    extra.remoteHostname = remote;
    extra.tlsConfig = tlsConfig;
    extra.authClient = trust.store;
    extra.deviceInfoClient = trust.client;
    extra.linkedPortUseSmartRouting = true;
    extra.resourceName = "pg1";
    auto s = Server::Listen("localhost:0", "tcp", std::move(extra));
    EXPECT_TRUE(s.has_value());
    return s ? std::move(*s) : nullptr;
  }
  static std::string at(const Server& s) { return "127.0.0.1:" + std::to_string(s.Port()); }

  // A Connector that checks the startup and runs a session with one password method.
  static FakeConnector::Handler connector(AuthMethod method, std::vector<StartupMessage>* seen = nullptr,
                                          std::mutex* mu = nullptr) {
    // Captures by value, so seen and mu are copied as pointers and the objects behind them must
    // outlive the connector. Passing seen requires passing mu as well.
    return [=](std::shared_ptr<Stream> conn) {
      auto startup = testing::acceptStartup(conn, tls_);
      if (!startup) return;
      if (seen) {
        // The startup is recorded before the login is answered, so a client that has received
        // ReadyForQuery can rely on the entry being there.
        std::lock_guard lock(*mu);
        seen->push_back(*startup);
      }
      Backend b(conn);
      if (!testing::authenticate(b, method, *startup->get("user"), kPassword)) return;
      if (!testing::sendReady(b)) return;
      (void)testing::serveQueries(b);
    };
  }

  // What a client gets before any session: its SSLRequest refused, then one ErrorResponse as the
  // answer to its startup.
  static ErrorResponse refusal(const std::string& address) {
    auto c = Client::Dial(address);
    EXPECT_TRUE(c.has_value());
    if (!c) return {};
    EXPECT_TRUE(c->f->Send(SSLRequest{}).has_value());
    // value_or turns a failed receive into '?', which fails the comparison instead of reading the
    // value of an empty result.
    EXPECT_EQ(c->f->ReceiveEncryptionAnswer().value_or('?'), 'N');
    EXPECT_TRUE(c->f->Send(StartupMessage{kProtocolVersion30, {{"user", "u"}}}).has_value());
    auto m = c->f->Receive();
    // The streamed text is evaluated only when the check fails, which is the only time m holds an
    // error.
    EXPECT_TRUE(m.has_value()) << m.error().text();
    auto* e = m ? std::get_if<ErrorResponse>(&*m) : nullptr;
    EXPECT_NE(e, nullptr);
    if (!e) return {};
    // Comparing the whole list of codes fixes the order of the fields and also shows that no
    // further field, such as a detail or a hint, is sent.
    std::vector<char> codes;
    for (auto& [code, v] : e->Fields) codes.push_back(code);
    EXPECT_EQ(codes, (std::vector<char>{'S', 'V', 'C', 'M'}));
    EXPECT_EQ(*e->field('S'), "ERROR");
    EXPECT_EQ(*e->field('V'), "ERROR");
    EXPECT_EQ(*e->field('C'), "08000");
    return *e;
  }

  // A member rather than suite state, so a test may overwrite or delete secrets without affecting
  // the next one. "D" is the database user expected in rewritten startups.
  DeviceTrust trust{"D", kPassword};
  static inline ombrix::testing::TempHome* home_ = nullptr;
  static inline ombrix::testing::TestCa* ca_ = nullptr;
  static inline SSL_CTX* tls_ = nullptr;
};

TEST_F(PostgresServer, VerifiedSessionCarriesExactlyTheRewrittenStartup) {
  std::vector<StartupMessage> seen;
  std::mutex mu;
  FakeConnector remote(connector(AuthMethod::SCRAM, &seen, &mu));
  auto port = remote.address().substr(remote.address().rfind(':') + 1);
  // Verification compares the host name with the certificate, so the connector's port is joined to
  // "localhost" in place of the numeric address. An empty tlsConfig selects verification.
  auto server = listen("localhost:" + port, "");
  auto c = Client::Dial(at(*server));
  ASSERT_TRUE(c.has_value());
  auto login = c->Login({{"user", "ombrix@X"}, {"database", "B"}, {"client_encoding", "UTF8"}});
  ASSERT_TRUE(login.has_value()) << login.error().text();
  ASSERT_TRUE(std::holds_alternative<ReadyForQuery>(login->back()));
  EXPECT_EQ(c->QueryOne("select 1").value(), "select 1");
  ASSERT_EQ(seen.size(), 1u);
  auto& p = seen[0].Parameters;
  ASSERT_EQ(p.size(), 4u);
  // The part of the user name before '@' is replaced by the stored user and the rest is kept:
  // "ombrix@X" becomes "D@X". With smart routing on, the database gains the resource name, so "B"
  // becomes "B@pg1". Other parameters pass unchanged, and the signed device information comes
  // last.
  EXPECT_EQ(p[0], (std::pair<std::string, std::string>{"user", "D@X"}));
  EXPECT_EQ(p[1], (std::pair<std::string, std::string>{"database", "B@pg1"}));
  EXPECT_EQ(p[2], (std::pair<std::string, std::string>{"client_encoding", "UTF8"}));
  EXPECT_EQ(p[3].first, "ombrix_device_info");
  EXPECT_TRUE(trust.Verifies(p[3].second));
  server->Stop();
}

TEST_F(PostgresServer, DisabledSendsTheStartupFirst) {
  // Declared before the connector, whose handler refers to it, so that it is destroyed after the
  // connector. It can be set only once, which fits the single connection this test makes.
  std::promise<std::string> first;
  FakeConnector remote([&](std::shared_ptr<Stream> conn) {
    std::string bytes(8, '\0');
    // A short read still sets the promise, with an empty string, so the size check below fails at
    // once instead of the wait running out.
    first.set_value(conn->ReadFull(bytes.data(), 8) ? bytes : "");
  });
  auto server = listen(remote.address(), "disabled");
  auto c = Client::Dial(at(*server));
  ASSERT_TRUE(c.has_value());
  (void)c->Login({{"user", "u"}});  // the Connector hangs up after reading
  auto firstBytes = first.get_future();
  ASSERT_EQ(firstBytes.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::string got = firstBytes.get();
  ASSERT_EQ(got.size(), 8u);
  // The first four bytes are the message length and the next four the protocol version, 3.0 here.
  // An SSLRequest has a different code in that place, so this shows that none was sent. The
  // explicit size of 4 keeps the zero bytes in the literal.
  EXPECT_EQ(got.substr(4), std::string("\0\3\0\0", 4));
  server->Stop();
}

TEST_F(PostgresServer, SetupFailuresAnswerWithAnErrorResponse) {
  // Answers 'N', so the null TLS context is not needed.
  FakeConnector refusesTls([](std::shared_ptr<Stream> conn) { (void)testing::acceptStartup(conn, nullptr, 'N'); });
  FakeConnector silent([](std::shared_ptr<Stream> conn) {
    char c;
    (void)conn->ReadSome(&c, 1);
    // Holds the connection open well past the 300 ms tlsWait set below, so it is the proxy's own
    // deadline that ends the attempt.
    std::this_thread::sleep_for(2s);
  });
  // Agrees to TLS and then returns, so the connection goes away in the middle of the handshake.
  FakeConnector hangsUp([](std::shared_ptr<Stream> conn) {
    char req[8];
    if (conn->ReadFull(req, 8)) (void)conn->WriteAll("S");
  });
  // Presents the same certificate at an address it does not cover, so only the name check can
  // fail.
  FakeConnector otherName(connector(AuthMethod::Trust), "127.0.0.2");
  int closedPort;
  {
    FakeConnector gone([](std::shared_ptr<Stream>) {});
    closedPort = std::stoi(gone.address().substr(10));
  }
  const std::string upgrade = "Failed to upgrade tcp connection to tls with remote server: ";
  struct Case {
    std::string remote, tlsConfig, message;
    // Set where the rest of the text comes from the TLS layer; those cases compare only the part
    // before it.
    bool prefixOnly = false;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(closedPort), "disabled",
       "Failed to connect with remote server: dial tcp 127.0.0.1:" + std::to_string(closedPort) +
           ": connect: connection refused"},
      {refusesTls.address(), "insecure-skip-verify", upgrade + kNotTlsAnswer},
      {refusesTls.address(), "", upgrade + kNotTlsAnswer},
      {silent.address(), "", upgrade + "i/o timeout"},
      {hangsUp.address(), "insecure-skip-verify", upgrade, true},
      {otherName.address(), "verify", upgrade + "tls: failed to verify certificate: ", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.remote + " " + c.tlsConfig);
    LogCapture logs;
    ServerConfig config;
    config.tlsWait = 300ms;
    auto server = listen(c.remote, c.tlsConfig, config);
    auto e = refusal(at(*server));
    ASSERT_NE(e.field('M'), nullptr);
    if (c.prefixOnly) EXPECT_TRUE(e.field('M')->starts_with(c.message)) << *e.field('M');
    else EXPECT_EQ(*e.field('M'), c.message);
    server->Stop();
  }
}

// Uses the same mismatched address that fails under "verify" in the test above; here the login
// must go through.
TEST_F(PostgresServer, CertificateNameIsCheckedOnlyWhenVerifying) {
  FakeConnector otherName(connector(AuthMethod::MD5), "127.0.0.2");
  auto server = listen(otherName.address(), "insecure-skip-verify");
  auto c = Client::Dial(at(*server));
  ASSERT_TRUE(c.has_value());
  auto login = c->Login({{"user", "u"}, {"database", "B"}});
  ASSERT_TRUE(login.has_value()) << login.error().text();
  EXPECT_TRUE(std::holds_alternative<ReadyForQuery>(login->back()));
  server->Stop();
}

TEST_F(PostgresServer, MissingCredentialsAreReported) {
  FakeConnector remote(connector(AuthMethod::Trust));
  struct Case {
    bool empty;
    std::string message;
  } cases[] = {{true, "Failed to get database credentials: no credentials found"},
               {false, "Failed to get database credentials: secret not found in keyring"}};
  // The cases share one store and run in order: the first leaves both secrets present but empty,
  // the second then removes the user name. The connector accepts both connections and completes
  // TLS, because the credentials are fetched only after that.
  for (auto& c : cases) {
    if (c.empty) {
      (void)trust.store->SetSecret("db_username", "");
      (void)trust.store->SetSecret("db_password", "");
    } else {
      (void)trust.store->DeleteSecret("db_username");
    }
    auto server = listen(remote.address(), "");
    EXPECT_EQ(*refusal(at(*server)).field('M'), c.message);
    server->Stop();
  }
}

// The address is split before the SSLRequest is written, so a missing port must fail with nothing
// on the wire. Once our end is closed, the peer's read returns 0 for end of stream; any byte sent
// earlier would have been read first.
TEST(PostgresTlsUpgrade, VerificationWithoutPortSendsNothing) {
  auto& loop = EventLoops::Shared().Home();
  auto [peer, ours] = testing::loopbackPair(loop);
  auto st = asio::co_spawn(loop, upgradeToTLS(*ours, "127.0.0.1", "", 1s), asio::use_future).get();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "address 127.0.0.1: missing port in address");
  ours.reset();
  char c;
  EXPECT_EQ(peer->ReadSome(&c, 1).value(), 0u);
}

TEST_F(PostgresServer, BadSessionsLeaveTheOthersServing) {
  FakeConnector remote(connector(AuthMethod::MD5));
  auto server = listen(remote.address(), "insecure-skip-verify");
  auto good = Client::Dial(at(*server));
  ASSERT_TRUE(good.has_value());
  ASSERT_TRUE(good->Login({{"user", "u"}, {"database", "B"}}).has_value());

  // Read as a startup length, "GET " is 0x47455420, over a billion bytes, and the second entry
  // claims 0xffffffff. The third starts with a well-formed 9-byte startup (4 length, 4 version, 1
  // terminator) and follows it with a message of length 0x7fffffff. The explicit sizes 8 and 9
  // keep the embedded zero bytes.
  const std::string bad[] = {
      std::string("GET / HTTP/1.1\r\n\r\n"),
      std::string("\xff\xff\xff\xff\0\3\0\0", 8),
      std::string("\0\0\0\x09\0\3\0\0\0", 9) + "Q\x7f\xff\xff\xff",  // startup without user, then an absurd length
  };
  for (auto& bytes : bad) {
    auto c = Stream::Dial(at(*server), 2s);
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE((*c)->WriteAll(bytes).has_value());
    (*c)->SetReadTimeout(5s);
    char buf[512];
    for (;;) {  // the session ends: the proxy closes the connection
      // Anything the proxy sends before closing is read and dropped. If it left the connection
      // open, the 5 s read timeout would return an error and fail the check below.
      auto n = (*c)->ReadSome(buf, sizeof buf);
      ASSERT_TRUE(n.has_value()) << n.error().text();
      if (*n == 0) break;
    }
  }
  // One client logged in before the bad sessions and another dials after them, so both a running
  // session and the listener are shown to be unaffected.
  EXPECT_EQ(good->QueryOne("still here").value(), "still here");
  auto fresh = Client::Dial(at(*server));
  ASSERT_TRUE(fresh.has_value());
  ASSERT_TRUE(fresh->Login({{"user", "u"}, {"database", "B"}}).has_value());
  EXPECT_EQ(fresh->QueryOne("new").value(), "new");
  server->Stop();
}

TEST_F(PostgresServer, StopEndsRelayingAndStuckSessionsPromptly) {
  FakeConnector remote(connector(AuthMethod::Cleartext));
  FakeConnector silent([](std::shared_ptr<Stream> conn) {
    char c;
    (void)conn->ReadSome(&c, 1);
    (void)conn->ReadSome(&c, 1);  // until the proxy goes away
  });
  auto server = listen(remote.address(), "insecure-skip-verify");
  auto stuck = listen(silent.address(), "insecure-skip-verify");
  // Keeps the logged-in connections open, so that Stop finds three sessions in the middle of
  // relaying.
  std::vector<Client> clients;
  for (int i = 0; i < 3; ++i) {
    auto c = Client::Dial(at(*server));
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->Login({{"user", "u"}, {"database", "B"}}).has_value());
    clients.push_back(std::move(*c));
  }
  auto waiting = Client::Dial(at(*stuck));
  ASSERT_TRUE(waiting.has_value());
  // The startup has to be sent in full, because the Connector is not dialed before the client's
  // first messages are in.
  ASSERT_TRUE(waiting->f->Send(SSLRequest{}).has_value());
  ASSERT_EQ(waiting->f->ReceiveEncryptionAnswer().value_or('?'), 'N');
  ASSERT_TRUE(waiting->f->Send(StartupMessage{kProtocolVersion30, {{"user", "u"}}}).has_value());
  std::this_thread::sleep_for(200ms);  // the session is now waiting for the Connector's answer

  for (Server* s : {server.get(), stuck.get()}) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(s->Stop().has_value());
    // tlsWait keeps its 10 s default here, so finishing within 1 s shows that Stop interrupts the
    // pending read rather than waiting for its deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  }
  // Nothing was left unread on these connections, so the next receive can only report that they
  // were closed.
  for (auto& c : clients) EXPECT_FALSE(c.f->Receive().has_value());
  EXPECT_FALSE(Client::Dial(at(*server)).has_value());
}

// Clients that connect and say nothing cost no Connector connection, and are let go after the wait.
TEST_F(PostgresServer, SilentClientsAreNotDialedForAndAreClosedAfterTheStartupWait) {
  std::atomic<int> dialed{0};
  FakeConnector remote([&](std::shared_ptr<Stream>) { ++dialed; });
  ServerConfig config;
  // Much shorter than the 5 s read timeout below, which tells the two apart: a close by the server
  // reads as 0 bytes, a timeout as an error. The first client announces 8 bytes but sends 7, so
  // its startup never completes.
  config.startupWait = 300ms;
  auto server = listen(remote.address(), "disabled", config);
  std::vector<std::shared_ptr<Stream>> idle;
  for (int i = 0; i < 5; ++i) {
    auto c = Stream::Dial(at(*server), 2s);
    ASSERT_TRUE(c.has_value());
    idle.push_back(*c);
  }
  // Part of a startup message is not waited for beyond the limit either.
  ASSERT_TRUE(idle[0]->WriteAll(std::string("\0\0\0\x08\0\3\0", 7)).has_value());
  for (auto& c : idle) {
    c->SetReadTimeout(5s);
    char byte;
    auto n = c->ReadSome(&byte, 1);
    ASSERT_TRUE(n.has_value()) << n.error().text();
    EXPECT_EQ(*n, 0u);
  }
  EXPECT_EQ(dialed.load(), 0);
  auto c = Client::Dial(at(*server));  // the server still serves
  ASSERT_TRUE(c.has_value());
  (void)c->Login({{"user", "u"}});
  // The login may return before the connector's handler has counted the connection, so the counter
  // is polled for up to 100 × 20 ms = 2 s.
  for (int i = 0; i < 100 && dialed.load() == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(dialed.load(), 1);
  server->Stop();
}

TEST_F(PostgresServer, ListenFailureIsReturnedAndLogged) {
  // The remote address is never dialed, since no client connects. This server only holds a port,
  // which the second one then asks for.
  auto first = listen("127.0.0.1:9", "");
  LogCapture logs;
  auto second = NewServer({.listenAddress = "localhost:" + std::to_string(first->Port()), .network = "tcp", .remoteHost = "127.0.0.1:9", .tlsConfig = "", .debugConfig = "", .smartRouting = true, .resourceName = "pg1"}, {.auth = trust.store, .deviceInfo = trust.client});
  ASSERT_FALSE(second.has_value());
  // The system's wording for this error differs between platforms in its capital letter, so both
  // forms are accepted.
  EXPECT_TRUE(second.error().contains("address already in use") || second.error().contains("Address already in use"))
      << second.error().text();
  EXPECT_NE(logs.text().find("Error in NewServer.net.listen"), std::string::npos);
  first->Stop();
}

}  // namespace
}  // namespace ombrix::sidecars::postgres
