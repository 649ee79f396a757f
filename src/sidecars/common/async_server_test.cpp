/*
 * Runs a real AsyncServer on a localhost port and drives it with blocking Stream clients from the
 * test thread. An echo handler serves the stop and session cap tests, where a completed round trip
 * shows that a session is live. A third test reads under a Deadline and passes the outcome back
 * through a promise.
 */
#include "sidecars/common/async_server.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "log_capture.h"
#include "sidecars/common/deadline.h"
#include "sidecars/common/event_loops.h"
#include "sidecars/common/read_buffer.h"
#include "sidecars/common/stream.h"
#include "sidecars/common/stream_writer.h"

namespace ombrix::sidecars {
namespace {

using namespace std::chrono_literals;

// Echoes what it reads, through the buffer and writer the proxies use.
asio::awaitable<void> echo(std::shared_ptr<AsyncStream> c, std::atomic<int>* ended) {
  ReadBuffer in(16);
  StreamWriter out(*c);
  for (;;) {
    if (!co_await in.Fill(*c, 1)) break;
    out.Pending().append(in.Data());
    in.Consume(in.Size());
    if (!co_await out.Flush()) break;
  }
  // Counted after the loop, so a session adds to it only once its stream has ended or failed.
  if (ended) ++*ended;
}

std::unique_ptr<AsyncServer> echoServer(std::size_t maxSessions, std::atomic<int>* ended = nullptr) {
  auto s = AsyncServer::Listen(
      "localhost:0", "tcp",
      [ended](std::shared_ptr<AsyncStream> c, AsyncSession&) { return echo(std::move(c), ended); },
      "Failed to accept connection", maxSessions);
  EXPECT_TRUE(s) << s.error().text();
  return s ? std::move(*s) : nullptr;
}

std::shared_ptr<Stream> echoed(const AsyncServer& server) {
  auto c = Stream::Dial("127.0.0.1:" + std::to_string(server.port()), 2s);
  EXPECT_TRUE(c) << c.error().text();
  if (!c) return nullptr;
  std::string big(100000, 'x');  // more than the buffer holds: it grows and shrinks back
  EXPECT_TRUE((*c)->WriteAll(big));
  EXPECT_TRUE((*c)->ReadFull(big.data(), big.size()));
  return *c;
}

bool closedByPeer(Stream& s) {
  // The limit keeps a missing close from hanging the test. Only a zero-byte read counts as a
  // close; an error does not.
  s.SetReadTimeout(5s);
  char c;
  auto n = s.ReadSome(&c, 1);
  return n && *n == 0;
}

TEST(AsyncServer, StopEndsLiveSessionsAndReturnsOnceAllEnded) {
  std::atomic<int> ended{0};
  auto server = echoServer(kMaxSessions, &ended);
  std::vector<std::shared_ptr<Stream>> clients;
  for (int i = 0; i < 5; ++i) clients.push_back(echoed(*server));
  auto started = std::chrono::steady_clock::now();
  server->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  // Read right after Stop with no extra wait, because Stop returns only when every handler has
  // finished.
  EXPECT_EQ(ended.load(), 5);
  for (auto& c : clients) EXPECT_TRUE(closedByPeer(*c));
  EXPECT_FALSE(Stream::Dial("127.0.0.1:" + std::to_string(server->port()), 1s));
}

TEST(AsyncServer, ConnectionsAboveTheCapAreClosedAndTheOthersGoOn) {
  ombrix::testing::LogCapture logs;
  auto server = echoServer(2);
  // Both round trips finish before the next dial, so the cap of 2 is already reached when it
  // arrives.
  auto a = echoed(*server), b = echoed(*server);
  auto over = Stream::Dial("127.0.0.1:" + std::to_string(server->port()), 2s);
  ASSERT_TRUE(over);
  EXPECT_TRUE(closedByPeer(**over));
  // startSession logs before its socket closes, so the line exists by the time the client sees the
  // close.
  EXPECT_TRUE(logs.has("Refused connection: too many sessions"));
  char buf[2];
  ASSERT_TRUE(a->WriteAll("ok"));
  EXPECT_TRUE(a->ReadFull(buf, 2));
  b.reset();  // a session ends: room for a new one
  // The server notices the closed client on its own loop, so the first new connections may still
  // be refused. Up to 50 tries with 20 ms pauses allow about a second.
  for (int i = 0; i < 50; ++i) {
    auto c = Stream::Dial("127.0.0.1:" + std::to_string(server->port()), 2s);
    ASSERT_TRUE(c);
    if ((*c)->WriteAll("hi") && (*c)->ReadFull(buf, 2)) return server->Stop();
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "no session after one ended";
}

// The limit covers the whole stretch: bytes that trickle in do not extend it.
TEST(AsyncServer, DeadlineCoversAWholeMessageNotEachRead) {
  // Declared before the server, so it is destroyed after it and outlives the handler that holds it
  // by reference.
  std::promise<std::string> outcome;
  auto s = AsyncServer::Listen(
      "localhost:0", "tcp",
      [&](std::shared_ptr<AsyncStream> c, AsyncSession&) -> asio::awaitable<void> {
        ReadBuffer in;
        Deadline limit(*c, 300ms);
        auto st = co_await in.Fill(*c, 100);
        outcome.set_value(st ? "whole" : st.error().text());
      },
      "Failed to accept connection");
  ASSERT_TRUE(s);
  auto c = Stream::Dial("127.0.0.1:" + std::to_string((*s)->port()), 2s);
  ASSERT_TRUE(c);
  auto result = outcome.get_future();
  // One byte about every 100 ms gives roughly three before the 300 ms limit, and all 20 would
  // still fall short of the 100 that Fill waits for.
  for (int i = 0; i < 20 && result.wait_for(100ms) != std::future_status::ready; ++i) (void)(*c)->WriteAll("x");
  ASSERT_EQ(result.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(result.get(), "i/o timeout");
  (*s)->Stop();
}

}  // namespace
}  // namespace ombrix::sidecars
