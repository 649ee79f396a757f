/*
 * Tests the RPC client, server and registry together over a real socket, with server and clients
 * in one process. The fixture registers a few handlers, starts a server on a temporary path and
 * runs Serve on its own thread; tests then dial it, or write raw bytes to provoke errors. The Slow
 * handler blocks until a test releases it, which fixes the order of events where calls must
 * overlap. The registry tests at the end need no server and call Dispatch directly.
 */
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "ipc/framing.h"
#include "ipc/handshake.h"
#include "ipc/ipc_client.h"
#include "ipc/registry.h"
#include "ipc/rpc_client.h"
#include "ipc/rpc_server.h"
#include "ipc/test_env.h"
#include "core/settings.h"
#include "ipc/types.h"
#include "log_capture.h"

namespace ombrix::ipc {
namespace {

using nlohmann::json;

// Methods of this test's own, beside the table's.
constexpr Method<std::string, std::string> kEcho{"Echo"};
constexpr Method<Empty, ConnectResourceReply> kFail{"Fail"};
// Stays in its handler until the test sets releaser, so a test decides how long the call runs.
constexpr Method<Empty, std::string> kSlow{"Slow"};

// Returns only when a read fails, normally because the server closed the connection. A test that
// gets past it has therefore also shown that the close happened.
std::string readAll(Conn& c) {
  std::string out;
  char ch;
  while (c.ReadFull(&ch, 1)) out += ch;
  return out;
}

// The registry is made once per test and survives restart, so handlers and call counts carry over
// to the next server. A test that calls Slow must set releaser before it ends, because stop waits
// for running handlers.
class IpcRpc : public ::testing::Test {
 protected:
  void SetUp() override {
    path = *SocketPath(false);
    registry = std::make_shared<Registry>();
    ASSERT_TRUE(registry->Register(kEcho, [](const std::string& s) -> Result<std::string> { return s; }));
    ASSERT_TRUE(registry->Register(kFail, [](const Empty&) -> Result<ConnectResourceReply> {
      return fail("Currently not connected to resource");
    }));
    ASSERT_TRUE(registry->Register(kDisconnectResource, [](const std::string&) -> Result<DisconnectResourceReply> {
      return fail("Currently not connected to resource");
    }));
    ASSERT_TRUE(registry->Register(kSlow, [this](const Empty&) -> Result<std::string> {
      {
        std::lock_guard lock(slowMu);
        ++slowRunning;
      }
      // Counted and announced from inside the handler, so waitForSlowCalls returns only when the
      // call really occupies its thread and slot.
      slowCv.notify_all();
      release.wait();
      return std::string("slow");
    }));
    start({}, nullptr);
  }
  void TearDown() override { stop(); }
  void start(RpcServerLimits limits, ThreadStarter starter) {
    server = std::make_unique<RpcServer>(registry, limits, std::move(starter));
    // Listening begins here, before the serving thread exists, so a test can dial as soon as start
    // returns.
    ASSERT_TRUE(server->Start(path));
    serving = std::thread([this] { served = server->Serve(); });
  }
  void stop() {
    server->Stop();
    // The join comes before the check, because the serving thread writes served. TearDown may run
    // this a second time after a test has stopped the server itself; then there is nothing left to
    // join.
    if (serving.joinable()) serving.join();
    EXPECT_TRUE(served) << served.error().text();
  }
  void restart(RpcServerLimits limits, ThreadStarter starter = nullptr) {
    stop();
    start(limits, std::move(starter));
  }
  void waitForSlowCalls(int n) {
    std::unique_lock lock(slowMu);
    slowCv.wait(lock, [&] { return slowRunning >= n; });
  }

  std::unique_ptr<RpcClient> dial() {
    auto c = DialRPCContext(path);
    EXPECT_TRUE(c) << c.error().text();
    return c ? std::move(*c) : nullptr;
  }
  // A connection past the handshake on which the test writes bytes of its own.
  Conn rawRpc() {
    auto c = dialSocket(path);
    EXPECT_TRUE(c);
    EXPECT_TRUE(performHTTPHandshake(*c));
    return std::move(*c);
  }
  // Gives the reply or the error text as one string, so a test can compare either outcome in a
  // single line. The prefix keeps an error from passing for an echoed text.
  static std::string echo(Caller& c, const std::string& text) {
    json reply;
    auto st = c.Call("Ipc.Echo", text, reply);
    return st ? reply.get<std::string>() : "error: " + st.error().text();
  }

  // Declared first and so destroyed last, after the server and the other members.
  testing::TempRuntime env;
  std::string path;
  std::shared_ptr<Registry> registry;
  std::unique_ptr<RpcServer> server;
  std::thread serving;
  Status served;
  std::mutex slowMu;
  std::condition_variable slowCv;
  int slowRunning = 0;
  std::promise<void> releaser;
  // Shared, because several Slow calls can wait on it at once; after set_value, later ones return
  // immediately.
  std::shared_future<void> release = releaser.get_future().share();
};

TEST_F(IpcRpc, ConcurrentCallsOnOneConnectionCompleteOutOfOrder) {
  auto client = dial();
  ASSERT_TRUE(client);
  std::string slow;
  std::thread t([&] {
    json reply;
    auto st = client->Call("Ipc.Slow", json::object(), reply);
    slow = st ? reply.get<std::string>() : st.error().text();
  });
  // Without this wait the echoes could finish before the slow call reached its handler, and the
  // test would prove nothing about overlap.
  waitForSlowCalls(1);
  // The later calls finish while the first is still running.
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&, i] {
      for (int j = 0; j < 50; ++j) {
        // Unique to caller and round, such as "2-17", so an answer handed to the wrong caller
        // shows up as a mismatch.
        std::string text = std::to_string(i) + "-" + std::to_string(j);
        if (echo(*client, text) != text) ++wrong;
      }
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong, 0);
  // The thread fills this string only when its call returns, so it stays empty while the handler
  // is held.
  EXPECT_EQ(slow, "");
  releaser.set_value();
  t.join();
  EXPECT_EQ(slow, "slow");
}

TEST_F(IpcRpc, HandlerErrorArrivesAsItsExactTextWithEmptyReply) {
  auto client = dial();
  ASSERT_TRUE(client);
  json reply;
  auto st = client->Call("Ipc.Fail", json::object(), reply);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "Currently not connected to resource");
  EXPECT_TRUE(reply.is_null());

  // Call assigns reply only on success, so a value the caller put there beforehand survives a
  // failed call.
  json untouched = {{"kept", true}};
  ASSERT_FALSE(client->Call("Ipc.Fail", json::object(), untouched));
  EXPECT_EQ(untouched, (json{{"kept", true}}));

  // The same error must also come through the typed wrapper unchanged. The client moves into it,
  // so client is null from here on.
  Ipc ipc(std::shared_ptr<Caller>(std::move(client)));
  auto r = ipc.DisconnectResource("pg1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Currently not connected to resource");
}

TEST_F(IpcRpc, BadPeersAreDroppedAndOthersKeepWorking) {
  // Puts a four-byte length, highest byte first, before the payload: 300 bytes give 00 00 01 2c.
  auto frame = [](const std::string& payload) {
    uint32_t n = static_cast<uint32_t>(payload.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n)};
    return out + payload;
  };
  struct Case {
    std::string name;
    std::string bytes;
    std::string reply;  // start of the answer's error text; empty: the server closes the connection
  };
  // One byte more than the limit allows. Only the length is sent, with no payload after it, so the
  // server must refuse on the length alone.
  const uint32_t n = static_cast<uint32_t>(settings().ipcMaxFrame + 1);
  const std::string overLimit{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                              static_cast<char>(n)};
  ombrix::testing::LogCapture logs;
  // Byte strings with zeros need their explicit length, or they would end at the first zero. The
  // truncated frame announces 16 bytes and brings two. Cases with a reply have a readable header,
  // so the server can answer them by sequence number; the others leave it only the choice to
  // close.
  const Case cases[] = {
      {"garbage header", frame("not json") + frame("{}"), ""},
      {"oversized length", std::string("\xff\xff\xff\xff", 4), ""},
      {"length just over the limit", frame(R"({"method":"Ipc.Echo","seq":5})") + overLimit, ""},
      {"truncated frame", std::string("\x00\x00\x00\x10{}", 6), ""},
      {"unknown method", frame(R"({"method":"Ipc.Foo","seq":5})") + frame("{}"), "rpc: can't find method Ipc.Foo"},
      {"unknown service", frame(R"({"method":"Foo.Bar","seq":5})") + frame("{}"), "rpc: can't find service Foo.Bar"},
      {"garbage body", frame(R"({"method":"Ipc.Echo","seq":5})") + frame("{nope"), "reading body: rpc: invalid JSON"},
      {"wrong argument type", frame(R"({"method":"Ipc.Echo","seq":5})") + frame("{}"),
       "rpc: cannot decode argument of Echo: "},
  };
  auto bystander = dial();
  ASSERT_TRUE(bystander);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conn raw = rawRpc();
    ASSERT_TRUE(raw.WriteAll(c.bytes));
    // Closing just the sending side lets the server see the end of the truncated frame, while the
    // test can still read whatever it might send back.
    if (c.reply.empty()) {
      ::shutdown(raw.fd(), SHUT_WR);
      EXPECT_EQ(readAll(raw), "");
    } else {
      auto head = readFrame(raw, 1 << 20);
      ASSERT_TRUE(head);
      auto h = decodeResponseHeader(*head);
      ASSERT_TRUE(h);
      EXPECT_EQ(h->Seq, 5u);
      EXPECT_TRUE(h->Error.starts_with(c.reply)) << h->Error;
      // The error's body frame must be consumed as well, or the client made next would take it for
      // a header.
      ASSERT_TRUE(readFrame(raw, 1 << 20));
      // The same connection goes on serving.
      RpcClient same(std::move(raw));
      EXPECT_EQ(echo(same, "again"), "again");
    }
    // This connection was opened before the first bad peer and lasts through every case, so damage
    // to shared server state would show here.
    EXPECT_EQ(echo(*bystander, "still here"), "still here");
    auto fresh = dial();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(echo(*fresh, "new"), "new");
  }
  // The default limit is a few MiB, and an oversized frame is worth a line at the default level.
  EXPECT_LT(settings().ipcMaxFrame, 16u << 20);
  // The two are the all-ones length and the one just over the limit; the other drops are logged at
  // debug level. The line is written before the connection closes, so readAll has already waited
  // for it.
  EXPECT_EQ(logs.find("warn", "Closing IPC connection: frame over the size limit").size(), 2u);
}

// The bounds hold without starving anyone already in: a refused connection is closed before its
// handshake, and the others go on.
TEST_F(IpcRpc, ConnectionsAboveTheLimitsAreRefusedAndTheOthersGoOn) {
  struct Case {
    std::string name;
    RpcServerLimits limits;
    std::string warning;
  };
  const Case cases[] = {
      {"all connections", {.maxConnections = 2}, "Refused IPC connection: too many connections"},
      {"one process's", {.maxConnectionsPerProcess = 2},
       "Refused IPC connection: too many connections from one process"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server has no refusals on record, so the first one in each case is logged at once.
    restart(c.limits);
    ombrix::testing::LogCapture logs;
    auto first = dial();
    auto second = dial();
    ASSERT_TRUE(first && second);
    // The server closes these without answering the handshake, so dialling itself fails and not a
    // later call.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(DialRPCContext(path));
    EXPECT_EQ(echo(*first, "a"), "a");
    EXPECT_EQ(echo(*second, "b"), "b");
    // One line for the burst, counting what it refused.
    auto warned = logs.find("warn", c.warning);
    ASSERT_EQ(warned.size(), 1u);
    // The first refusal writes the line with a count of 1. The other two fall within the
    // ten-second interval and are only counted, so they add no line.
    EXPECT_EQ(warned[0]["refused"], 1);

    // A place that frees up is taken again (once the server has seen the close).
    second.reset();
    Result<std::unique_ptr<RpcClient>> again = fail("not tried");
    // A place is free only when the session thread has seen the close and the accept loop has
    // reaped it, which happens on the next accept. An attempt may therefore come too early and be
    // refused. The pauses add up to about two seconds at most.
    for (int i = 0; i < 200 && !again; ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      again = DialRPCContext(path);
    }
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(echo(**again, "c"), "c");
  }
}

TEST_F(IpcRpc, CallsAboveTheLimitAreRefusedAndTheOthersGoOn) {
  restart({.maxCallsPerConnection = 2});
  ombrix::testing::LogCapture logs;
  auto client = dial();
  ASSERT_TRUE(client);
  std::atomic<int> slowAnswered{0};
  std::vector<std::thread> slow;
  for (int i = 0; i < 2; ++i)
    slow.emplace_back([&] {
      json reply;
      if (client->Call("Ipc.Slow", json::object(), reply)) ++slowAnswered;
    });
  // Both slots must be taken before the next call, or the echo could be admitted.
  waitForSlowCalls(2);
  // The session thread writes this refusal itself, so it arrives although both call threads are
  // blocked.
  EXPECT_EQ(echo(*client, "x"), "error: rpc: too many outstanding calls on this connection");
  EXPECT_EQ(logs.find("warn", "Refused IPC call: too many outstanding calls on its connection").size(), 1u);
  // The bound is per connection, so a second connection from the same process is served while the
  // first is full.
  auto other = dial();
  ASSERT_TRUE(other);
  EXPECT_EQ(echo(*other, "other connection"), "other connection");

  releaser.set_value();
  for (auto& t : slow) t.join();
  EXPECT_EQ(slowAnswered, 2);
  // A client that waits for its answers never meets the bound.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(echo(*client, "y"), "y");
}

TEST_F(IpcRpc, WithoutAThreadTheConnectionOrCallIsRefusedAndTheServerGoesOn) {
  // Shared with the starter, because the server keeps the starter until TearDown, after this
  // function's locals are gone.
  auto noThreads = std::make_shared<std::atomic<bool>>(false);
  restart({}, [noThreads](std::function<void()> fn) {
    // std::thread reports a lack of threads with this same exception type, which the server
    // catches.
    if (*noThreads) throw std::system_error(EAGAIN, std::generic_category(), "thread");
    return std::thread(std::move(fn));
  });
  ombrix::testing::LogCapture logs;
  // Dialled while threads can still be had, so its session thread is running and can refuse the
  // call below.
  auto client = dial();
  ASSERT_TRUE(client);

  *noThreads = true;
  EXPECT_FALSE(DialRPCContext(path));
  EXPECT_EQ(echo(*client, "x"), "error: rpc: Ipc.Echo refused: the agent has no thread to run it");
  EXPECT_EQ(logs.find("warn", "Refused IPC connection: no thread available").size(), 1u);
  EXPECT_EQ(logs.find("warn", "Refused IPC call: no thread available").size(), 1u);

  *noThreads = false;
  // The refusal ended only that call; its connection is usable again without a new dial.
  EXPECT_EQ(echo(*client, "y"), "y");
  auto fresh = dial();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(echo(*fresh, "z"), "z");
}

TEST_F(IpcRpc, DebugPageListsMethodsWithCallCounts) {
  auto client = dial();
  ASSERT_TRUE(client);
  // Dispatch counts before it runs the handler, so once the three answers are in, the page must
  // show 3.
  for (int i = 0; i < 3; ++i) echo(*client, "x");
  auto c = dialSocket(path);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->WriteAll("GET /debug/rpc HTTP/1.0\r\nHost: localhost\r\n\r\n"));
  std::string page = readAll(*c);
  EXPECT_TRUE(page.starts_with("HTTP/1.0 200 OK\r\n")) << page;
  EXPECT_NE(page.find("<td align=left>Ipc.Echo</td><td align=right>3</td>"), std::string::npos) << page;
  // Registered methods appear with 0 even if nobody has called them.
  EXPECT_NE(page.find("<td align=left>Ipc.Fail</td><td align=right>0</td>"), std::string::npos) << page;
}

TEST_F(IpcRpc, OtherRequestsThanConnectAreRefused) {
  struct Case {
    std::string request;
    std::string status;
  };
  // The path is checked before the method: a wrong method on the RPC path gives 405, while CONNECT
  // to an unknown path gives 404. The cases use both bare newlines and CRLF line ends.
  const Case cases[] = {
      {"GET /_ombrix_/rpc HTTP/1.0\n\n", "HTTP/1.0 405 Method Not Allowed\r\n"},
      {"POST /_ombrix_/rpc HTTP/1.1\r\n\r\n", "HTTP/1.0 405 Method Not Allowed\r\n"},
      {"CONNECT /elsewhere HTTP/1.0\n\n", "HTTP/1.0 404 Not Found\r\n"},
  };
  for (const auto& c : cases) {
    auto conn = dialSocket(path);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->WriteAll(c.request));
    EXPECT_TRUE(readAll(*conn).starts_with(c.status)) << c.request;
  }
}

TEST_F(IpcRpc, BrokenConnectionFailsOutstandingAndLaterCalls) {
  std::string fakePath = *SocketPath(true);
  auto l = Listen(fakePath);
  ASSERT_TRUE(l);
  std::thread fake([&] {
    auto c = (*l)->Accept();
    ASSERT_TRUE(c);
    ASSERT_TRUE(readHandshakeRequest(*c));
    c->WriteAll(std::string("HTTP/1.0 ") + acceptStatus() + "\n\n");
    // Header and body are both read, so the request has been sent in full and the client is
    // waiting for its answer when the connection closes.
    readFrame(*c, 1 << 20);
    readFrame(*c, 1 << 20);
    c->Close();  // dies with the call outstanding
  });
  auto client = DialRPCContext(fakePath);
  ASSERT_TRUE(client);
  json reply;
  auto st = (*client)->Call("Ipc.Echo", "x", reply);
  fake.join();
  ASSERT_FALSE(st);
  // The client rewords a plain EOF, because a call was still waiting.
  EXPECT_EQ(st.error().text(), "unexpected EOF");
  // failAll sets broken_ before it fails the first call, so this one is refused at once and sends
  // nothing.
  st = (*client)->Call("Ipc.Echo", "x", reply);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "connection is shut down");
}

TEST_F(IpcRpc, StopReturnsWithIdleAndSilentConnections) {
  auto client = dial();
  ASSERT_TRUE(client);
  // Its session thread is waiting for a request; Stop has to end that read by shutting the
  // connection down.
  auto silent = dialSocket(path);  // never sends its handshake
  ASSERT_TRUE(silent);
  stop();
  // Only the prefix is compared, because the text depends on whether the client's reader has
  // already noticed the end when the call is made.
  EXPECT_EQ(echo(*client, "x").substr(0, 7), "error: ");
  // The socket file must be gone after the stop.
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST_F(IpcRpc, ClientOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  // Copied at once, because a later user lookup may overwrite the record getpwnam returned.
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;

  // Dials from a child process running as nobody. Its exit status is 0 if it got in, 1 if it was
  // refused and 3 if it could not change user; the result is -1 if a signal such as the alarm
  // killed it.
  auto runAsNobody = [&] {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(20);
      // Groups go first and the user last, since after setuid the process no longer has the right
      // to change its groups. _exit keeps the child from running the parent's exit handlers.
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(3);
      auto c = DialRPCContext(path);
      ::_exit(c ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  // The file mode alone keeps it out.
  EXPECT_EQ(runAsNobody(), 1);

  // With the file opened up, the peer check still does.
  ombrix::testing::LogCapture logs{std::nullopt};
  // Others need search permission on the directory and write permission on the socket file to
  // connect, so both modes are opened.
  ASSERT_EQ(::chmod(env.runtime.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  EXPECT_EQ(runAsNobody(), 1);
  // Exit status 1 looks the same for both refusals; the log line proves that the peer check made
  // this one.
  bool warned = false;
  for (const auto& line : logs.lines()) {
    auto j = json::parse(line);
    if (j["message"] == "Refused IPC connection from another user") {
      warned = true;
      EXPECT_EQ(j["level"], "warn");
      EXPECT_EQ(j["uid"], uid);
    }
  }
  EXPECT_TRUE(warned);
  // Own user still gets in.
  auto client = dial();
  ASSERT_TRUE(client);
  EXPECT_EQ(echo(*client, "me"), "me");
}

TEST(IpcRegistry, RegistersOnceAndAnswersUnknownNames) {
  Registry r;
  ASSERT_TRUE(r.Register(kLogout, [](const Empty&) -> Status { return {}; }));
  EXPECT_FALSE(r.Register(kLogout, [](const Empty&) -> Status { return {}; }));
  // A null argument stands for an empty request, and a Status handler that succeeds replies with
  // an empty object.
  EXPECT_EQ(*r.Dispatch("Ipc.Logout", nullptr), json::object());
  EXPECT_EQ(r.Dispatch("Ipc.Nope", {}).error().text(), "rpc: can't find method Ipc.Nope");
  EXPECT_EQ(r.Dispatch("Logout", {}).error().text(), "rpc: service/method request ill-formed: Logout");
  ASSERT_TRUE(r.RegisterRaw("Throws", [](const json&) -> Result<json> { throw std::runtime_error("boom"); }));
  EXPECT_EQ(r.Dispatch("Ipc.Throws", {}).error().text(), "rpc: Ipc.Throws failed: boom");
  auto methods = r.Methods();
  // The refused second registration has added nothing.
  ASSERT_EQ(methods.size(), 2u);
  EXPECT_EQ(methods[0].Method, "Ipc.Logout");
  // The two failed lookups are not counted, nor is the refused registration.
  EXPECT_EQ(methods[0].Calls, 1u);
}

// A number with an exponent is cast to the integer field; out of range it is refused instead.
TEST(IpcRegistry, NumbersBeyondTheIntegerFieldsAreRefused) {
  Registry r;
  // Borrows the name and request type of the real method but replies with a number, so the test
  // can read back what Limit was decoded to.
  constexpr Method<ListResourcesRequest, int32_t> kListLimit{kListResources.Name};
  ASSERT_TRUE(r.Register(kListLimit, [](const ListResourcesRequest& q) -> Result<int32_t> { return q.Limit; }));
  EXPECT_EQ(*r.Dispatch("Ipc.ListResources", json{{"Limit", 1e3}}), 1000);
  EXPECT_EQ(*r.Dispatch("Ipc.ListResources", json{{"Limit", 7}}), 7);
  // 1e20 is too large and -3e9 lies below the int32 minimum of -2147483648. The third sits in an
  // array under a key the handler does not read, and is refused all the same.
  for (json bad : {json{{"Limit", 1e20}}, json{{"Limit", -3e9}}, json{{"Cursor", "x"}, {"Other", {1.5e300}}}}) {
    auto reply = r.Dispatch("Ipc.ListResources", bad);
    ASSERT_FALSE(reply) << bad.dump();
    EXPECT_TRUE(reply.error().text().starts_with("rpc: cannot decode argument of ListResources: number out of range: "))
        << reply.error().text();
  }
  // The same check reaches a record nested in an array, here on the reply type.
  auto resources = DecodeRecord<ListResourcesResponse>(json::parse(R"({"Resources":[{"LocalPort":1e20}]})"), "reply");
  ASSERT_FALSE(resources);
  EXPECT_EQ(resources.error().text(), "reply: number out of range: 1e+20");
}

}  // namespace
}  // namespace ombrix::ipc
