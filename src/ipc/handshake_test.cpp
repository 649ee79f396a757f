/*
 * Exercises both handshake halves over real sockets, mostly a connected pair with one end driven
 * by a second thread, since a peer waiting for an answer blocks its thread. The scripted end sends
 * exact, wrong, oversized, slow or malformed bytes, and the tests compare the resulting error text
 * literally. Results written by a helper thread are read only after join().
 */
#include "ipc/handshake.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "ipc/rpc_client.h"
#include "ipc/test_env.h"

namespace ombrix::ipc {
namespace {

struct Pair {
  // EXPECT rather than ASSERT, because the fatal form returns from the function and cannot be used
  // in a constructor.
  Pair() {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    client = Conn(sv[0]);
    server = Conn(sv[1]);
  }
  Conn client, server;
};

// Stops at the first failed read, end of stream or error alike, so it blocks for as long as the
// peer keeps the connection open.
std::string readAll(Conn& c) {
  std::string out;
  char ch;
  while (c.ReadFull(&ch, 1)) out += ch;
  return out;
}

TEST(IpcHandshake, ClientAcceptsOnlyTheExactStatus) {
  struct Case {
    std::string answer;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"HTTP/1.0 200 Connected to Ombrix IPC\n\n", ""},
      {"HTTP/1.0 200 OK\n\n", "unexpected HTTP response: 200 OK"},
      {"HTTP/1.0 200 Connected to Some RPC\n\n", "unexpected HTTP response: 200 Connected to Some RPC"},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "unexpected HTTP response: 404 Not Found"},
      {"HTTP/1.0 200 connected to ombrix ipc\n\n", "unexpected HTTP response: 200 connected to ombrix ipc"},
      {"garbage\n\n", "malformed HTTP response \"garbage\""},
      {"", "unexpected EOF"},
  };
  for (const auto& c : cases) {
    Pair p;
    std::string request;
    std::thread server([&] {
      auto req = readHandshakeRequest(p.server);
      request = req ? req->Method + " " + req->Path + " " + req->Proto : req.error().text();
      p.server.WriteAll(c.answer);
      // Ends the stream, so that the case with an empty answer makes the client see EOF instead of
      // waiting for its deadline.
      p.server.Shutdown();
    });
    auto st = performHTTPHandshake(p.client);
    server.join();
    EXPECT_EQ(request, "CONNECT /_ombrix_/rpc HTTP/1.0");
    if (c.error.empty())
      EXPECT_TRUE(st) << c.answer << ": " << st.error().text();
    else
      EXPECT_EQ(st ? "" : st.error().text(), c.error) << c.answer;
  }
}

TEST(IpcHandshake, RequestIsOneLineWithoutCarriageReturns) {
  Pair q;
  std::thread t([&] { (void)performHTTPHandshake(q.client); });
  const std::string expected = "CONNECT /_ombrix_/rpc HTTP/1.0\n\n";
  std::string got(expected.size(), '\0');
  ASSERT_TRUE(q.server.ReadFull(got.data(), got.size()));
  EXPECT_EQ(got, expected);
  // No answer was sent; ending the stream releases the client from its read, so join() need not
  // wait out kHandshakeTimeout.
  q.server.Shutdown();
  t.join();
}

TEST(IpcHandshake, ServerBoundsTheRequest) {
  Pair p;
  // The request line takes 31 of the 4096 bytes, leaving 4065; the header line has 4099, so it is
  // skipHeaders that refuses it.
  std::string huge = "CONNECT /_ombrix_/rpc HTTP/1.0\nX: " + std::string(kMaxHandshakeBytes, 'a') + "\n\n";
  std::thread t([&] { p.client.WriteAll(huge); });
  auto req = readHandshakeRequest(p.server);
  // Closed before the join, so a writer still blocked on the remaining bytes cannot hold the test
  // up.
  p.server.Close();
  t.join();
  ASSERT_FALSE(req);
  EXPECT_EQ(req.error().text(), "header too large");
}

// One byte now and then must not keep a connection in its handshake past the deadline.
TEST(IpcHandshake, ServerHandshakeHasOneDeadline) {
  Pair p;
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    // These 1039 bytes at 20 ms apiece would take over 20 seconds. No single gap comes near 300
    // ms, so a limit per read would not fire, while one deadline expires after about 15 bytes.
    const std::string bytes = "CONNECT /_ombrix_/rpc HTTP/1.0\nX-Slow: " + std::string(1000, 'a');
    for (char c : bytes) {
      if (done || !p.client.WriteAll(std::string(1, c))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto req = readHandshakeRequest(p.server, std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
  done = true;
  trickle.join();
  ASSERT_FALSE(req);
  EXPECT_EQ(req.error().text(), "read: i/o timeout");
}

TEST(IpcHandshake, ServerParsesMalformedRequestAsError) {
  Pair p;
  ASSERT_TRUE(p.client.WriteAll("HELLO\n\n"));
  auto req = readHandshakeRequest(p.server);
  ASSERT_FALSE(req);
  EXPECT_EQ(req.error().text(), "malformed HTTP request \"HELLO\"");
}

TEST(IpcHandshake, DialClosesConnectionOnUnexpectedStatus) {
  testing::TempRuntime env;
  std::string path = *SocketPath(false);
  auto l = Listen(path);
  ASSERT_TRUE(l);
  // A starting value that differs from the expected "", so the final check also proves that
  // readAll ran and returned.
  std::string afterAnswer = "not read";
  std::thread server([&] {
    auto c = (*l)->Accept();
    ASSERT_TRUE(c);
    ASSERT_TRUE(readHandshakeRequest(*c));
    c->WriteAll("HTTP/1.0 200 OK\n\n");
    afterAnswer = readAll(*c);  // returns once the client has closed
  });
  auto client = DialRPCContext(path);
  server.join();
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().text(), "unexpected HTTP response: 200 OK");
  EXPECT_EQ(afterAnswer, "");
}

}  // namespace
}  // namespace ombrix::ipc
