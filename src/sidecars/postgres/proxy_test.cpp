/*
 * Runs a real Proxy on a shared event loop between a test client and a test server, each joined to
 * it by a loopback connection. Harness owns both ends and starts the session in its constructor,
 * and finish() returns the status Run ended with. Client and server calls block, so most tests
 * play the server on a second thread and join it before judging the result. Several tests also
 * capture the log, both for messages that must appear and for secrets that must not.
 */
#include "sidecars/postgres/proxy.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "sidecars/common/event_loops.h"
#include "sidecars/postgres/md5_password.h"
#include "log_capture.h"
#include "postgres/test_peers.h"

namespace ombrix::sidecars::postgres {
namespace {

using namespace codec;
using testing::AuthMethod;
using testing::Client;
using testing::DeviceTrust;
using ombrix::testing::LogCapture;
using Params = std::vector<std::pair<std::string, std::string>>;

// Distinctive enough that finding it in captured log text can only mean the password was logged.
constexpr const char* kPassword = "Pw-6f1e-secret";

// A proxy between a test client and a test server, each on its own loopback connection.
struct Harness {
  asio::io_context& loop = EventLoops::Shared().Home();
  std::shared_ptr<Stream> clientEnd, serverEnd;
  std::shared_ptr<AsyncStream> proxyLocal, proxyRemote;
  DeviceTrust trust{"D", kPassword};
  // Atomic because the test thread sets it while the proxy reads it on the loop's thread.
  std::atomic<bool> quitting{false};
  std::unique_ptr<Proxy> proxy;
  std::future<Status> running;
  std::optional<Status> result;
  std::unique_ptr<Client> client;
  std::unique_ptr<Backend> server;

  // Starts the session at once, so the proxy is already waiting for a first message when the
  // constructor returns.
  explicit Harness(const std::string& tlsConfig, const std::string& debugConfig = "", bool smart = false,
                   const std::string& resource = "") {
    std::tie(clientEnd, proxyLocal) = testing::loopbackPair(loop);
    std::tie(serverEnd, proxyRemote) = testing::loopbackPair(loop);
    // The connect callback stands in for dialing and hands over a ready connection with user "D".
    // The two limits are the ones the error texts below quote: 10000 for a first message and 1 <<
    // 20 = 1048576 for later ones.
    proxy = std::make_unique<Proxy>(
        proxyLocal, [this]() -> asio::awaitable<Result<Upstream>> { co_return Upstream{proxyRemote, "D", kPassword}; },
        [this] { return quitting.load(); }, ProxySettings{tlsConfig, debugConfig, trust.client, Limits{10000, 1 << 20}});
    // The future carries the result of Run from the loop's thread to the test thread.
    running = asio::co_spawn(loop, proxy->Run(smart, resource), asio::use_future);
    client = std::make_unique<Client>(clientEnd);
    server = std::make_unique<Backend>(serverEnd);
  }
  // A future gives up its value only once, so the status is kept for repeated calls and tells the
  // destructor that the session is over.
  Status finish() {
    if (!result) result = running.get();
    return *result;
  }
  // What the listener does on stop: close the session's connections on its loop.
  void closeProxyEnds() {
    std::promise<void> closed;
    // The streams are used on the loop's thread, so they are closed there. Waiting keeps the
    // captured promise alive; calling this from the loop's own thread would block forever.
    asio::post(loop, [this, &closed] {
      proxyLocal->Close();
      proxyRemote->Close();
      closed.set_value();
    });
    closed.get_future().wait();
  }
  ~Harness() {
    // Both ends are closed first so that a session still running has to end. The wait then keeps
    // the proxy and the members its callbacks use alive until Run has returned.
    for (auto& s : {clientEnd, serverEnd}) s->Shutdown();
    closeProxyEnds();
    // After finish() the future is spent and may not be waited on.
    if (!result) running.wait();
  }
  // The startup the Connector receives.
  StartupMessage serverStartup() {
    auto m = server->ReceiveStartupMessage();
    EXPECT_TRUE(m.has_value()) << m.error().text();
    auto* s = m ? std::get_if<StartupMessage>(&*m) : nullptr;
    // On a failed receive the caller gets an empty message, so its thread can go on while the
    // failure is recorded.
    return s ? *s : StartupMessage{};
  }
  // The client logs in and the Connector trusts it: the session is relaying when this returns.
  void loginTrusted() {
    // Login blocks until the server is ready for queries, so the server's half needs a thread of
    // its own.
    std::thread serverSide([&] {
      serverStartup();
      ASSERT_TRUE(testing::authenticate(*server, AuthMethod::Trust, "D", kPassword).has_value());
      ASSERT_TRUE(testing::sendReady(*server).has_value());
    });
    ASSERT_TRUE(client->Login({{"user", "u"}}).has_value());
    serverSide.join();
  }
};

// Each case gives the client's parameters and the user, database and device information the
// Connector should see. "Disabled" with a capital letter does not count as "disabled", so that
// case expects device information.
TEST(PostgresProxy, StartupIsRewritten) {
  struct Case {
    std::string name;
    std::string tlsConfig;
    Params params;
    bool smart;
    std::string wantUser;
    std::optional<std::string> wantDatabase;
    bool wantDeviceInfo;
  } cases[] = {
      {"prefix", "disabled", {{"user", "ombrix@X"}, {"database", "B"}}, false, "D@X", "B", false},
      {"prefix only", "disabled", {{"user", "ombrix@"}}, false, "D@", std::nullopt, false},
      {"short", "insecure-skip-verify", {{"user", "ombrix"}}, false, "D", std::nullopt, false},
      {"other user", "disabled", {{"user", "alice"}}, false, "D", std::nullopt, false},
      {"no user", "disabled", {{"database", "B"}}, false, "D", "B", false},
      {"verify", "", {{"user", "ombrix@X"}, {"database", "B"}}, true, "D@X", "B@pg1", true},
      {"verify by other letter case", "Disabled", {{"user", "u"}}, false, "D", std::nullopt, true},
      {"smart routing", "disabled", {{"user", "u"}, {"database", "B"}}, true, "D", "B@pg1", false},
      {"smart routing without database", "disabled", {{"user", "u"}}, true, "D", std::nullopt, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    Harness h(c.tlsConfig, "", c.smart, "pg1");
    Params params = c.params;
    // Added to every case to show that a parameter the proxy has no interest in arrives unchanged.
    params.emplace_back("application_name", "psql");
    std::thread serverSide([&] {
      StartupMessage s = h.serverStartup();
      EXPECT_EQ(s.ProtocolVersion, kProtocolVersion30);
      EXPECT_EQ(*s.get("user"), c.wantUser);
      EXPECT_EQ(s.get("database") ? std::optional<std::string>(*s.get("database")) : std::nullopt, c.wantDatabase);
      ASSERT_NE(s.get("application_name"), nullptr);
      EXPECT_EQ(*s.get("application_name"), "psql");
      const std::string* info = s.get("ombrix_device_info");
      EXPECT_EQ(info != nullptr, c.wantDeviceInfo);
      if (info) {
        // Checks the signature as well, not just that the parameter is there.
        EXPECT_TRUE(h.trust.Verifies(*info)) << *info;
      }
      // The server asks for no password here, since only the startup is being tested.
      ASSERT_TRUE(testing::authenticate(*h.server, AuthMethod::Trust, c.wantUser, kPassword).has_value());
      ASSERT_TRUE(testing::sendReady(*h.server).has_value());
    });
    auto got = h.client->Login(params);
    serverSide.join();
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_TRUE(std::holds_alternative<AuthenticationOk>(got->front()));
    // The proxy must remember the same name it sent, because an MD5 answer is computed from it.
    EXPECT_EQ(h.proxy->Username(), c.wantUser);
    // Smart routing without a database is not an error for the client; it only leaves a log
    // record.
    if (c.smart && !c.wantDatabase) {
      EXPECT_NE(logs.text().find("Sidecar is using smart routing but database parameter is not set"), std::string::npos);
    }
  }
}

// Three methods with a right and a wrong password make six sessions. In none of them may the
// client see a password request.
TEST(PostgresProxy, AnswersEveryPasswordMethodItself) {
  for (auto method : {AuthMethod::Cleartext, AuthMethod::MD5, AuthMethod::SCRAM}) {
    for (bool rightPassword : {true, false}) {
      // Labels the run with one number: a method of value 1 with the right password shows as 11,
      // with the wrong one as 10.
      SCOPED_TRACE(static_cast<int>(method) * 10 + rightPassword);
      LogCapture logs;
      Harness h("disabled");
      std::thread serverSide([&] {
        StartupMessage s = h.serverStartup();
        // The user comes from the startup that was received, so an MD5 check uses the rewritten
        // name "D@X", as a real server would.
        auto st = testing::authenticate(*h.server, method, *s.get("user"), rightPassword ? kPassword : "other");
        EXPECT_EQ(st.has_value(), rightPassword);
        if (!st) return;
        ASSERT_TRUE(testing::sendReady(*h.server).has_value());
        EXPECT_TRUE(testing::serveQueries(*h.server).has_value());
      });
      auto got = h.client->Login({{"user", "ombrix@X"}, {"database", "B"}});
      ASSERT_TRUE(got.has_value()) << got.error().text();
      if (rightPassword) {
        // The client sees the login succeed as if no password had been asked.
        EXPECT_TRUE(std::holds_alternative<AuthenticationOk>(got->front()));
        EXPECT_TRUE(std::holds_alternative<ReadyForQuery>(got->back()));
        EXPECT_EQ(h.client->QueryOne("select 42").value(), "select 42");
        ASSERT_TRUE(h.client->f->Send(Terminate{}).has_value());
      } else {
        // Only the server's error arrives. The request before it was answered by the proxy and
        // stays hidden.
        ASSERT_EQ(got->size(), 1u);
        auto& e = std::get<ErrorResponse>(got->front());
        EXPECT_EQ(*e.field('C'), "28P01");
        EXPECT_EQ(*e.field('M'), "password authentication failed for user \"D@X\"");
        // The proxy does not end the session on a refused login, so the server's side closes the
        // connection, as PostgreSQL does after a failed login.
        h.serverEnd->Shutdown();
      }
      serverSide.join();
      // End of input from the client lets the pumps finish cleanly, which finish() below expects.
      h.clientEnd->CloseWrite();
      EXPECT_TRUE(h.finish().has_value());
      std::string text = logs.text();
      // None of the proxy's own answers may show in the log: not the password, the MD5 response or
      // the SCRAM messages.
      EXPECT_EQ(text.find(kPassword), std::string::npos);
      EXPECT_EQ(text.find("md5"), std::string::npos);
      EXPECT_EQ(text.find("c=biws"), std::string::npos);
      EXPECT_EQ(text.find("n,,n="), std::string::npos);
    }
  }
}

// The proxy must not answer a server message it rejects. It logs the reason and lets the client
// see that message and the server's error after it.
TEST(PostgresProxy, RejectedServerFirstMessageReachesTheClient) {
  struct Case {
    std::string suffix;  // after the client nonce
    std::string logged;
  } cases[] = {
      {"srv,s=c2FsdA==,i=4096,x=ext", "invalid SCRAM iteration count received from server"},
      {",s=c2FsdA==,i=4096", "invalid SCRAM nonce: did not include server nonce"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.logged);
    LogCapture logs;
    Harness h("disabled");
    std::string sent;
    std::thread serverSide([&] {
      h.serverStartup();
      ASSERT_TRUE(h.server->Send(AuthenticationSASL{{"SCRAM-SHA-256"}}).has_value());
      h.server->SetAuthType(kAuthSASL);
      auto init = h.server->Receive();
      ASSERT_TRUE(init.has_value());
      auto& first = *std::get<SASLInitialResponse>(*init).Data;
      // Takes the client's nonce from the proxy's message and builds on it. With nonce "abc" the
      // first case sends "r=abcsrv,s=c2FsdA==,i=4096,x=ext", and the second
      // "r=abc,s=c2FsdA==,i=4096", where the server has added nothing of its own.
      sent = "r=" + first.substr(first.find("r=") + 2) + c.suffix;
      ASSERT_TRUE(h.server->Send(AuthenticationSASLContinue{sent}).has_value());
      ErrorResponse e;
      e.Fields = {{'S', "FATAL"}, {'C', "08P01"}, {'M', "authentication timed out"}};
      ASSERT_TRUE(h.server->Send(e).has_value());
    });
    auto got = h.client->Login({{"user", "u"}});
    serverSide.join();
    ASSERT_TRUE(got.has_value()) << got.error().text();
    // The rejected message and the error make two; the opening AuthenticationSASL was answered by
    // the proxy and is not among them.
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ(std::get<AuthenticationSASLContinue>(got->front()).Data, sent);
    EXPECT_NE(logs.text().find(c.logged), std::string::npos);
    EXPECT_NE(logs.text().find("An error occurred in proxy.Parse.saslClient.recvServerFirstMessage"), std::string::npos);
  }
}

// Unlike a refused password, a broken exchange is fatal: Run returns the error and the client gets
// no AuthenticationOk.
TEST(PostgresProxy, BrokenScramExchangeEndsTheSession) {
  struct Case {
    std::string name;
    bool start;
    std::string error;
  } cases[] = {
      {"continue without start", false, "received SASL continue without a SASL start"},
      {"forged server signature", true, "invalid SCRAM server signature: the server does not know the password"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    Harness h("disabled");
    std::thread serverSide([&] {
      h.serverStartup();
      if (!c.start) {
        ASSERT_TRUE(h.server->Send(AuthenticationSASLContinue{"r=x,s=c2FsdA==,i=1"}).has_value());
        return;
      }
      // The server side makes a well-formed challenge but works from another password, so the
      // proxy gets as far as sending its proof.
      auto scram = testing::scramServer("a different password");
      ASSERT_TRUE(scram.has_value());
      ASSERT_TRUE(h.server->Send(AuthenticationSASL{{"SCRAM-SHA-256"}}).has_value());
      h.server->SetAuthType(kAuthSASL);
      auto init = h.server->Receive();
      ASSERT_TRUE(init.has_value());
      auto first = scram->ServerFirstMessage(*std::get<SASLInitialResponse>(*init).Data);
      ASSERT_TRUE(first.has_value());
      ASSERT_TRUE(h.server->Send(AuthenticationSASLContinue{*first}).has_value());
      // The next 'p' message is a SASL response and no longer an initial one, so the decoder has
      // to be told.
      h.server->SetAuthType(kAuthSASLContinue);
      ASSERT_TRUE(h.server->Receive().has_value());
      // An impostor that skips the proof check and claims success.
      ASSERT_TRUE(h.server->Send(AuthenticationSASLFinal{"v=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}).has_value());
      (void)h.server->Send(AuthenticationOk{});
    });
    auto got = h.client->Login({{"user", "u"}});
    serverSide.join();
    EXPECT_FALSE(got.has_value());  // the client sees its connection closed
    auto st = h.finish();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), c.error);
    EXPECT_NE(logs.text().find("An error occurred in p.HandleBackendAuthMessages"), std::string::npos);
  }
}

// No server thread runs yet while the first two answers are read, which shows that they come from
// the proxy and not from the Connector.
TEST(PostgresProxy, EncryptionRequestsAreRefusedLocally) {
  Harness h("disabled");
  ASSERT_TRUE(h.client->f->Send(GSSEncRequest{}).has_value());
  EXPECT_EQ(h.client->f->ReceiveEncryptionAnswer().value(), 'N');
  ASSERT_TRUE(h.client->f->Send(SSLRequest{}).has_value());
  EXPECT_EQ(h.client->f->ReceiveEncryptionAnswer().value(), 'N');
  std::thread serverSide([&] {
    EXPECT_EQ(*h.serverStartup().get("user"), "D");
    ASSERT_TRUE(testing::authenticate(*h.server, AuthMethod::Trust, "D", kPassword).has_value());
    ASSERT_TRUE(testing::sendReady(*h.server).has_value());
  });
  auto got = h.client->Login({{"user", "u"}});  // a second SSLRequest first, then the startup
  serverSide.join();
  ASSERT_TRUE(got.has_value()) << got.error().text();
}

// Smart routing is switched on as well, to show that this mode leaves the startup alone even then.
TEST(PostgresProxy, WireInterpretOnlyRelaysEverythingUnchanged) {
  Harness h("", "wire-interpret-only", true, "pg1");
  // The client answers with its own user and password, so the server can tell this response from
  // one made by the proxy.
  std::string md5 = computeMD5Password("alice", "clientpw", {1, 2, 3, 4});
  std::thread serverSide([&] {
    auto first = h.server->ReceiveStartupMessage();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(std::holds_alternative<SSLRequest>(*first));
    // The encryption answer is a bare byte, so it is sent without framing.
    ASSERT_TRUE(h.server->SendRaw("N").has_value());
    StartupMessage s = h.serverStartup();
    // Exact equality also rules out an added device information parameter or a routed database.
    EXPECT_EQ(s.Parameters, (Params{{"user", "alice"}, {"database", "B"}}));
    ASSERT_TRUE(h.server->Send(AuthenticationMD5Password{{1, 2, 3, 4}}).has_value());
    h.server->SetAuthType(kAuthMD5Password);
    auto answer = h.server->Receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(std::get<PasswordMessage>(*answer).Password, md5);
    ASSERT_TRUE(h.server->Send(AuthenticationOk{}).has_value());
    ASSERT_TRUE(testing::sendReady(*h.server).has_value());
  });
  ASSERT_TRUE(h.client->f->Send(SSLRequest{}).has_value());
  EXPECT_EQ(h.client->f->ReceiveEncryptionAnswer().value(), 'N');
  StartupMessage s;
  s.Parameters = {{"user", "alice"}, {"database", "B"}};
  ASSERT_TRUE(h.client->f->Send(s).has_value());
  auto request = h.client->f->Receive();
  ASSERT_TRUE(request.has_value());
  // Here the password request does reach the client, which has to answer it.
  ASSERT_TRUE(std::holds_alternative<AuthenticationMD5Password>(*request));
  ASSERT_TRUE(h.client->f->Send(PasswordMessage{md5}).has_value());
  EXPECT_TRUE(std::holds_alternative<AuthenticationOk>(h.client->f->Receive().value()));
  serverSide.join();
}

TEST(PostgresProxy, TcpOnlyCopiesBytes) {
  Harness h("", "tcp-only");
  ASSERT_TRUE(h.clientEnd->WriteAll("not a protocol message").has_value());
  // Exactly the 22 characters of the text, as ReadFull waits until the buffer is full.
  char buf[22];
  ASSERT_TRUE(h.serverEnd->ReadFull(buf, sizeof buf).has_value());
  EXPECT_EQ(std::string(buf, sizeof buf), "not a protocol message");
  ASSERT_TRUE(h.serverEnd->WriteAll("back").has_value());
  ASSERT_TRUE(h.clientEnd->ReadFull(buf, 4).has_value());
  EXPECT_EQ(std::string(buf, 4), "back");
  // The copying ends only when both directions are done, so each end closes its sending half.
  h.clientEnd->CloseWrite();
  h.serverEnd->CloseWrite();
  EXPECT_TRUE(h.finish().has_value());
}

// Three sessions that end before relaying: a client that leaves, an oversized first message and a
// signing failure. Only the first ends without an error.
TEST(PostgresProxy, StartupEndsAndFailures) {
  {
    LogCapture logs;
    Harness h("disabled");
    h.clientEnd->CloseWrite();  // the client leaves before its first message
    EXPECT_TRUE(h.finish().has_value());
    EXPECT_NE(logs.text().find("EOF in handleStartup"), std::string::npos);
  }
  {
    LogCapture logs;
    Harness h("disabled");
    // The first four bytes are the length 0x7fffffff = 2147483647, far over the limit of 10000, so
    // it is refused without waiting for a body. The size is given explicitly because the text
    // contains NULs.
    ASSERT_TRUE(h.clientEnd->WriteAll(std::string("\x7f\xff\xff\xff\0\3\0\0", 8)).has_value());
    auto st = h.finish();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), "error receiving startup message: invalid message length 2147483647 (limit 10000)");
    EXPECT_NE(logs.text().find("Error in handleStartup"), std::string::npos);
  }
  {
    // Device facts cannot be signed: the session ends before anything reaches the Connector.
    LogCapture logs;
    Harness h("");
    (void)h.trust.store->DeleteSecret("device_trust_private_key");
    ASSERT_TRUE(h.client->f->Send(StartupMessage{kProtocolVersion30, {{"user", "u"}}}).has_value());
    auto st = h.finish();
    ASSERT_FALSE(st.has_value());
    // The signing error reaches the result of Run without a prefix.
    EXPECT_EQ(st.error().text(), "secret not found in keyring");
    EXPECT_NE(logs.text().find("An error occurred in p.SignMessage"), std::string::npos);
  }
}

// '?' is read as the type and "garb" as the length: 0x67617262 = 1734439522, which is over the
// limit of 1048576.
TEST(PostgresProxy, GarbageMidSessionEndsIt) {
  Harness h("disabled");
  // An ASSERT inside a helper only leaves the helper, so the wrapper is needed to stop the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(h.loginTrusted());
  ASSERT_TRUE(h.clientEnd->WriteAll("?garbage").has_value());
  auto st = h.finish();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "invalid message length 1734439522 (limit 1048576)");
}

TEST(PostgresProxy, QuitEndsARelayingSessionWithoutError) {
  LogCapture logs;
  Harness h("disabled");
  ASSERT_NO_FATAL_FAILURE(h.loginTrusted());
  // What the listener does on stop: raise the signal and close the session's connections.
  h.quitting = true;
  // The flag must be raised before the streams close. Otherwise the pumps could wake and end the
  // session before Run can see that it was a stop.
  h.closeProxyEnds();
  EXPECT_TRUE(h.finish().has_value());
  // The quotes make this match the whole message and not a word inside another one.
  EXPECT_NE(logs.text().find("\"Quit\""), std::string::npos);
}

// Rows and query text are the user's data: at info level a relayed message shows only its
// type and length word, at debug level its content.
TEST(PostgresProxy, RelayedContentReachesTheLogOnlyAtDebugLevel) {
  // The test server returns the query text as the row, so one marker covers the content of both
  // directions.
  const std::string sql = "select 'row-7f3e'";
  for (log::Level level : {log::Level::Info, log::Level::Debug}) {
    bool debug = level == log::Level::Debug;
    SCOPED_TRACE(debug ? "debug" : "info");
    // The capture sets the level, so the same session runs once with info records and once with
    // debug records.
    LogCapture logs(level);
    Harness h("disabled");
    std::thread serverSide([&] {
      h.serverStartup();
      ASSERT_TRUE(testing::authenticate(*h.server, AuthMethod::Trust, "D", kPassword).has_value());
      ASSERT_TRUE(testing::sendReady(*h.server).has_value());
      EXPECT_TRUE(testing::serveQueries(*h.server).has_value());
    });
    ASSERT_TRUE(h.client->Login({{"user", "u"}}).has_value());
    // The query must give the same result at both levels, although the debug run decodes and
    // re-encodes server messages.
    EXPECT_EQ(h.client->QueryOne(sql).value_or(""), sql);
    ASSERT_TRUE(h.client->f->Send(Terminate{}).has_value());
    serverSide.join();
    h.clientEnd->CloseWrite();
    EXPECT_TRUE(h.finish().has_value());

    // The session's last record: the ones before it are out too.
    EXPECT_TRUE(logs.waitFor("\"Terminate\""));
    EXPECT_EQ(logs.has("row-7f3e"), debug);
    // Finds the first record with this text and message type, or a null value that the assertions
    // below turn into a failure.
    auto shown = [&](const char* text, const char* type) {
      for (auto& r : logs.find(text))
        if (r["msg"]["Type"] == type) return r;
      return nlohmann::json();
    };
    auto query = shown("Received message from client", "Query");
    auto row = shown("Received message from server", "DataRow");
    ASSERT_FALSE(query.is_null());
    ASSERT_FALSE(row.is_null());
    EXPECT_EQ(query["level"], debug ? "debug" : "info");
    EXPECT_EQ(row["level"], debug ? "debug" : "info");
    if (!debug) {
      // Compares the whole object, so no extra member can carry content. The length is the length
      // word, the 17 characters of the query and a closing NUL: 4 + 17 + 1 = 22.
      EXPECT_EQ(query["msg"], nlohmann::json::parse(R"({"Type":"Query","Length":)" +
                                                    std::to_string(4 + sql.size() + 1) + "}"));
      // Field count, value length, value.
      EXPECT_EQ(row["msg"]["Length"], 4 + 2 + 4 + sql.size());
    }
  }
}

}  // namespace
}  // namespace ombrix::sidecars::postgres
