/*
 * Runs the whole sidecar on loopback and checks three views of each session: what the client
 * receives, which commands the fake Connector recorded, and what was logged. The fixture supplies
 * a temporary home, stored credentials and a log capture, and its helpers start a fake, start a
 * proxy aimed at it and connect a client. Log entries are looked up only after the proxy has been
 * stopped, since the tests expect exact counts.
 */
#include "sidecars/mongodb/server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "auth/keys.h"
#include "child_process.h"
#include "core/log.h"
#include "log_capture.h"
#include "mongodb/fake_mongo.h"
#include "mongodb/wire_client.h"
#include "sidecars/mongodb/codec/document.h"
#include "sidecars/mongodb/codec/op_query.h"
#include "mongodb/test_messages.h"
#include "temp_home.h"

namespace ombrix::sidecars::mongodb {
namespace {

namespace fake = ombrix::sidecars::mongodb::testing;
using namespace std::chrono_literals;
using fake::AuthMode;
using codec::testing::docBytes;

// Must equal the text the session handler logs. If the two drifted apart, the check that a good
// session logs no error would still pass, because the search would find nothing.
constexpr const char* kRunError = "Error occurred in main.proxy.Run";

class MongoSidecar : public ::testing::Test {
 protected:
  // The temporary home is applied before the first secret is stored.
  void SetUp() override {
    home_.apply();
    authClient_ = makeAuth("alice", "s3cret");
  }

  // An empty user stores neither secret, which gives a store whose credential lookup fails.
  static std::shared_ptr<auth::Auth> makeAuth(const std::string& user, const std::string& password) {
    auto a = std::make_shared<auth::Auth>("ombrix-test", true);
    if (!user.empty()) {
      EXPECT_TRUE(a->SetSecret(auth::keys::DBUsername, user));
      EXPECT_TRUE(a->SetSecret(auth::keys::DBPassword, password));
    }
    return a;
  }
  // The fake knows only the user alice. A password other than the stored "s3cret" makes the
  // proxy's login fail while the rest of the setup stays the same. Port 0 lets the system choose a
  // free port, so callers must take the real one from Address().
  static std::unique_ptr<fake::FakeMongo> startFake(AuthMode mode, const std::string& password = "s3cret") {
    fake::FakeMongoOptions options;
    options.user = "alice";
    options.password = password;
    options.mode = mode;
    auto f = fake::FakeMongo::Start("127.0.0.1:0", options);
    EXPECT_TRUE(f) << f.error().text();
    return std::move(*f);
  }
  // A null authClient selects the fixture's own store, so a server with no store at all cannot be
  // started through this helper.
  std::unique_ptr<Server> startProxy(const std::string& remote, const std::string& tlsConfig = "",
                                     bool smartRouting = true, std::shared_ptr<auth::Auth> authClient = nullptr,
                                     std::chrono::milliseconds firstMessageWait = kFirstMessageWait) {
    ServerConfig config;
    config.firstMessageWait = firstMessageWait;
    config.remoteHostname = remote;
    config.tlsConfig = tlsConfig;
    config.linkedPortUseSmartRouting = smartRouting;
    config.resourceName = "mongo1";
    config.authClient = authClient ? authClient : authClient_;
    auto s = Server::Listen("localhost:0", "tcp", std::move(config));
    EXPECT_TRUE(s) << s.error().text();
    return std::move(*s);
  }
  static std::unique_ptr<fake::WireClient> connect(const Server& proxy) {
    auto c = fake::WireClient::Connect("127.0.0.1:" + std::to_string(proxy.Port()));
    EXPECT_TRUE(c) << c.error().text();
    return std::move(*c);
  }
  // Insert and find as a client that never authenticates itself.
  static void insertAndFind(fake::WireClient& c, const std::string& name) {
    // The same name serves as _id and as the field that find filters on, so the value read back
    // shows that this very document made the round trip.
    auto inserted = c.Command(docBytes(BCON_NEW("insert", BCON_UTF8("people"), "documents", "[", "{", "_id",
                                                BCON_UTF8(name.c_str()), "name", BCON_UTF8(name.c_str()), "}", "]",
                                                "$db", BCON_UTF8("e2e"))));
    ASSERT_TRUE(inserted) << inserted.error().text();
    EXPECT_EQ(lookupInt32(*inserted, "n"), 1) << codec::DocumentString(*inserted);
    auto found = c.Command(docBytes(BCON_NEW("find", BCON_UTF8("people"), "filter", "{", "name",
                                             BCON_UTF8(name.c_str()), "}", "$db", BCON_UTF8("e2e"))));
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(lookupString(*found, "cursor.firstBatch.0.name"), name) << codec::DocumentString(*found);
  }
  // The read that follows a session the proxy ended.
  static void expectClosed(fake::WireClient& c) {
    auto r = c.Read();
    ASSERT_FALSE(r);
    // A timeout would mean that the connection is still open, so it is the one read error that
    // does not count as closed. Other errors pass, because an ended session may show up as an end
    // of stream or as a reset.
    EXPECT_NE(r.error().text(), "i/o timeout");
  }

  ombrix::testing::TempHome home_;
  ombrix::testing::LogCapture log_{std::nullopt};
  std::shared_ptr<auth::Auth> authClient_;
};

// The recorded commands show which login path was taken. In speculative mode the login starts
// inside the ismaster exchange, so saslContinue comes next; in explicit mode a separate saslStart
// precedes it. The client itself sends only the handshake, insert and find.
TEST_F(MongoSidecar, AuthenticatesForTheClientAndRelays) {
  const std::vector<std::string> speculative = {"ismaster", "saslContinue", "insert", "find"};
  const std::vector<std::string> explicitStart = {"ismaster", "saslStart", "saslContinue", "insert", "find"};
  struct Case {
    const char* name;
    AuthMode mode;
    std::string tlsConfig;  // never changes how the Connector is reached
    bool smartRouting;
    std::string appName;
    std::string wantApp;
    std::vector<std::string> wantCommands;
  };
  // The application name changes only when smart routing is on and the client sent one: "mongosh
  // 2.1" then becomes "ombrix_resource_name=mongo1", while an empty name stays empty.
  const Case cases[] = {
      {"speculative", AuthMode::Speculative, "", true, "mongosh 2.1", "ombrix_resource_name=mongo1", speculative},
      {"explicit start", AuthMode::Explicit, "insecure-skip-verify", true, "mongosh 2.1",
       "ombrix_resource_name=mongo1", explicitStart},
      {"no application name", AuthMode::Speculative, "disabled", true, "", "", speculative},
      {"smart routing off", AuthMode::Explicit, "Disabled", false, "mongosh 2.1", "mongosh 2.1", explicitStart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mongo = startFake(c.mode);
    auto proxy = startProxy(mongo->Address(), c.tlsConfig, c.smartRouting);
    auto client = connect(*proxy);
    auto hello = client->Handshake(fake::WireClient::HelloDocument(c.appName));
    ASSERT_TRUE(hello) << hello.error().text();
    EXPECT_EQ(lookupBool(*hello, "ismaster"), true);
    // The Connector's answer reaches the client as it was sent.
    EXPECT_EQ(lookupInt32(*hello, "speculativeAuthenticate.conversationId").has_value(),
              c.mode == AuthMode::Speculative);
    insertAndFind(*client, "ada");

    auto sessions = mongo->Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].applicationName, c.wantApp);
    EXPECT_EQ(sessions[0].commands, c.wantCommands);
    EXPECT_TRUE(sessions[0].authenticated);

    // Stop ends the relaying session and closes the client's connection.
    EXPECT_TRUE(proxy->Stop());
    expectClosed(*client);
    EXPECT_EQ(log_.find("info", "Quit").size(), 1u);
    EXPECT_TRUE(log_.find("error", kRunError).empty());
    // Each case counts exactly one "Quit", so entries must not carry over into the next.
    log_.clear();
  }
}

TEST_F(MongoSidecar, WrongStoredCredentialsEndTheSession) {
  for (AuthMode mode : {AuthMode::Speculative, AuthMode::Explicit}) {
    SCOPED_TRACE(static_cast<int>(mode));
    log_.clear();
    auto mongo = startFake(mode, "not-the-stored-password");
    auto proxy = startProxy(mongo->Address());
    auto client = connect(*proxy);
    // The client already holds the handshake answer when the login fails.
    auto hello = client->Handshake(fake::WireClient::HelloDocument("app"));
    ASSERT_TRUE(hello) << hello.error().text();
    // The failure surfaces here rather than in the handshake: this command needs a relay, which
    // starts only after a successful login.
    EXPECT_FALSE(client->Command(docBytes(BCON_NEW("ping", BCON_INT32(1), "$db", BCON_UTF8("admin")))));
    proxy->Stop();
    auto errors = log_.find("error", kRunError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].value("error", ""), "authenticating failed");
    EXPECT_FALSE(mongo->Sessions().at(0).authenticated);
  }
}

// Each bad session ends with its error logged once; the proxy goes on serving.
TEST_F(MongoSidecar, BadInputEndsOnlyThatSession) {
  using codec::testing::Parts;
  using codec::testing::wireMessage;
  Bytes hello = fake::WireClient::HelloDocument("app");
  // Builds a case action that sends raw bytes and expects the session to end. The inner lambda
  // copies the bytes because it is stored in the table and runs after this call has returned.
  auto send = [](Bytes bytes) {
    return [bytes](fake::WireClient& c) {
      ASSERT_TRUE(c.SendRaw(bytes));
      expectClosed(c);
    };
  };
  auto handshakeFails = [hello](fake::WireClient& c) { EXPECT_FALSE(c.Handshake(hello)); };
  codec::OpQuery q;
  q.reqID = 1;
  q.fullCollectionName = "admin.$cmd";
  q.Query = hello;
  Bytes validHello = q.Encode();

  struct Case {
    const char* name;
    AuthMode mode;
    std::string user;
    std::function<void(fake::WireClient&)> act;
    std::string wantError;
  };
  // Each bad input stops at a different check. The oversized message is only a 16-byte header
  // announcing 2147483647 bytes, refused against the limit of 48000000 without a body. The lying
  // document claims 500 bytes but only 4 follow its length word.
  const Case cases[] = {
      {"truncated message", AuthMode::Speculative, "alice",
       [&](fake::WireClient& c) {
         // Twenty bytes are the 16-byte header and 4 bytes of body. Closing the write side then
         // makes the proxy see an end of stream inside a message, instead of waiting for the rest.
         ASSERT_TRUE(c.SendRaw(codec::ByteView(validHello).first(20)));
         c.stream().CloseWrite();
         expectClosed(c);
       },
       "unexpected EOF"},
      {"oversized message", AuthMode::Speculative, "alice",
       send(Parts().i32(0x7fffffff).i32(1).i32(0).i32(2004).out),
       "malformed wire message: message length 2147483647 exceeds the maximum of 48000000 bytes"},
      {"document length lies", AuthMode::Speculative, "alice",
       send(wireMessage(1, 0, 2004, Parts().i32(0).cstr("admin.$cmd").i32(0).i32(-1).i32(500).i32(0).out)),
       "malformed query message: query document"},
      {"unknown section kind after login", AuthMode::Speculative, "alice",
       [&](fake::WireClient& c) {
         // The handshake must succeed first, so that the bad section reaches the relay's check and
         // not the login.
         ASSERT_TRUE(c.Handshake(hello));
         ASSERT_TRUE(c.SendRaw(wireMessage(2, 0, 2013, Parts().u32(0).byte(9).raw(hello).out)));
         expectClosed(c);
       },
       "malformed wire message: unknown section type 9"},
      {"OP_MSG handshake", AuthMode::Speculative, "alice",
       send(wireMessage(1, 0, 2013, Parts().u32(0).byte(0).raw(docBytes(BCON_NEW("hello", BCON_INT32(1), "$db",
                                                                                BCON_UTF8("admin")))).out)),
       "no payload found in the response"},
      {"Connector without payload", AuthMode::NoPayload, "alice", handshakeFails, "no payload found in the response"},
      {"malformed server-first-message", AuthMode::BadServerFirst, "alice", handshakeFails,
       "invalid SCRAM server-first-message received from server: did not include r="},
      {"user name with nonce marker", AuthMode::Speculative, "bob r=x", handshakeFails,
       "error in setFirstClientFirstMessage: invalid nonce"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    auto mongo = startFake(c.mode);
    auto proxy = startProxy(mongo->Address(), "", true, makeAuth(c.user, "s3cret"));
    {
      auto bad = connect(*proxy);
      c.act(*bad);
    }
    // Tells whether the fault lies in the Connector or the stored user, and so affects later
    // sessions too. "bob r=x" counts as bad even in speculative mode, because each login uses that
    // stored name.
    bool badPeer = c.mode != AuthMode::Speculative || c.user != "alice";
    if (badPeer) {
      // The Connector or the store is the bad part: the next session is served and fails alike.
      auto again = connect(*proxy);
      EXPECT_FALSE(again->Handshake(hello));
      proxy->Stop();
    } else {
      // A well-behaved session goes through; stopped while relaying, it ends with "Quit", not an error.
      auto client = connect(*proxy);
      ASSERT_TRUE(client->Handshake(hello));
      insertAndFind(*client, "grace");
      proxy->Stop();
      expectClosed(*client);
    }
    auto errors = log_.find("error", kRunError);
    // A bad peer fails both sessions and logs two errors. Bad client input fails only the first,
    // and the well-behaved session that follows must add none.
    ASSERT_EQ(errors.size(), badPeer ? 2u : 1u);
    for (const auto& e : errors) EXPECT_EQ(e.value("error", ""), c.wantError);
  }
}

TEST_F(MongoSidecar, UnreachableConnectorClosesTheClient) {
  // Binding to port 0 reserves a free port whose number is read back before the socket is closed,
  // which yields an address where a connection attempt is refused at once instead of timing out.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // bound, never listening: connections are refused
  std::string remote = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  auto proxy = startProxy(remote);
  auto client = connect(*proxy);
  // A bare BSON document is enough to make the proxy dial: like a wire message, it begins with its
  // own total length as a 32-bit integer, so it is read as one whole first message.
  ASSERT_TRUE(client->SendRaw(fake::WireClient::HelloDocument("app")));
  expectClosed(*client);
  proxy->Stop();
  auto errors = log_.find("error", "Failed to connect with remote server" + remote + " remote IP address");
  ASSERT_EQ(errors.size(), 1u);
  // The wording of the system's error is left open; only its presence is checked.
  EXPECT_NE(errors[0].value("error", ""), "");
}

TEST_F(MongoSidecar, AClientThatNeverFinishesItsHelloCostsNoConnectorConnection) {
  auto mongo = startFake(AuthMode::Speculative);
  // The 500 ms limit replaces the default wait for a first message, so the proxy gives up soon. It
  // has to do so before the client's own read times out, or expectClosed would fail.
  auto proxy = startProxy(mongo->Address(), "", true, nullptr, 500ms);
  auto client = connect(*proxy);
  const codec::Bytes partial = {100, 0, 0, 0, 1, 0, 0, 0};  // a message announced at 100 bytes, then silence
  ASSERT_TRUE(client->SendRaw(partial));
  expectClosed(*client);
  EXPECT_TRUE(mongo->Sessions().empty()) << "the Connector was dialed for a client that never spoke";
  proxy->Stop();
}

TEST_F(MongoSidecar, MissingCredentialsCloseTheClient) {
  auto mongo = startFake(AuthMode::Speculative);
  // The session dials the Connector before it asks for credentials, so the fake may record a
  // session here, but no command may have been sent on it.
  auto proxy = startProxy(mongo->Address(), "", true, makeAuth("", ""));
  auto client = connect(*proxy);
  EXPECT_FALSE(client->Handshake(fake::WireClient::HelloDocument("app")));
  proxy->Stop();
  EXPECT_EQ(log_.find("error", "Failed to get database credentials").size(), 1u);
  // Nothing reached the Connector (its session may not even have started yet).
  for (const auto& session : mongo->Sessions()) EXPECT_TRUE(session.commands.empty());
}

TEST_F(MongoSidecar, LargeDocumentsPassWhole) {
  auto mongo = startFake(AuthMode::Explicit);
  auto proxy = startProxy(mongo->Address());
  auto client = connect(*proxy);
  ASSERT_TRUE(client->Handshake(fake::WireClient::HelloDocument("app")));
  std::string big(6 * 1024 * 1024, 'x');
  // Stamps a letter at every 4096th byte so that lost, repeated or swapped pieces change the text.
  // The relay forwards in chunks of up to 256 KiB, which is 64 stamps; as 64 % 26 is 12, the stamp
  // at offset 0 is 'a' and the one a chunk later is 'm'.
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  auto inserted = client->Command(docBytes(BCON_NEW("insert", BCON_UTF8("blobs"), "documents", "[", "{", "_id",
                                                    BCON_INT32(1), "data", BCON_UTF8(big.c_str()), "}", "]", "$db",
                                                    BCON_UTF8("e2e"))));
  ASSERT_TRUE(inserted) << inserted.error().text();
  auto found = client->Command(docBytes(BCON_NEW("find", BCON_UTF8("blobs"), "$db", BCON_UTF8("e2e"))));
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(lookupString(*found, "cursor.firstBatch.0.data"), big);
}

// The first server serves only to hold a port. The factory must fail on that address while it runs
// and succeed on the same address once it has stopped, so Stop has to release the port before it
// returns.
TEST_F(MongoSidecar, NewServerListensAndRefusesATakenPort) {
  auto mongo = startFake(AuthMode::Speculative);
  auto first = startProxy(mongo->Address());
  std::string address = "localhost:" + std::to_string(first->Port());
  auto taken = NewServer({.listenAddress = address, .network = "tcp", .remoteHost = mongo->Address(), .tlsConfig = "", .smartRouting = true, .resourceName = "mongo1"}, {.auth = authClient_});
  ASSERT_FALSE(taken);
  // Only the prefix is compared, because the rest is the system's own text for the failure.
  EXPECT_TRUE(taken.error().text().starts_with("listen tcp " + address + ": ")) << taken.error().text();
  first->Stop();

  auto sidecar = NewServer({.listenAddress = address, .network = "tcp", .remoteHost = mongo->Address(), .tlsConfig = "", .smartRouting = true, .resourceName = "mongo1"}, {.auth = authClient_});
  ASSERT_TRUE(sidecar) << sidecar.error().text();
  // Takes the port out of the address: "localhost:5000" gives "5000".
  auto client = fake::WireClient::Connect("127.0.0.1:" + address.substr(address.find(':') + 1));
  ASSERT_TRUE(client);
  ASSERT_TRUE((*client)->Handshake(fake::WireClient::HelloDocument("app")));
  insertAndFind(**client, "linus");
  // No client ever spoke to the first server, so it never dialed, and the last recorded session
  // belongs to the sidecar made by the factory.
  EXPECT_EQ(mongo->Sessions().back().applicationName, "ombrix_resource_name=mongo1");
  EXPECT_TRUE((*sidecar)->Stop());
}

}  // namespace
}  // namespace ombrix::sidecars::mongodb
