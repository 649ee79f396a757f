#include "sidecars/common/async_stream.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "temp_home.h"
#include "test_ca.h"

namespace ombrix::sidecars {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// The bytes repeat every 251 positions: with seed 'a', index 250 holds 'a' + 250 wrapped into a
// char and index 251 is 'a' again. A period that is not a power of two makes a lost or swapped
// block of, say, 4096 bytes show up as a mismatch.
std::string pattern(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 251);
  return s;
}

// Reads until the end; what came, or the failure's text.
asio::awaitable<std::string> readToEnd(AsyncStream& s) {
  std::string got;
  char buf[7000];
  for (;;) {
    auto n = co_await s.ReadSome(buf, sizeof buf);
    if (!n) co_return "failed: " + n.error().text();
    if (*n == 0) co_return got;
    got.append(buf, *n);
  }
}

// Takes data by value so that the coroutine's own frame keeps the bytes until the write ends. The
// stream and the flag are only referred to, so both must outlive this coroutine, which its callers
// start detached.
asio::awaitable<void> writeThenDone(AsyncStream& s, std::string data, bool* ok) {
  *ok = static_cast<bool>(co_await s.WriteAll(data));
}

struct TlsPair {
  ombrix::testing::TempHome home;
  asio::io_context loop;
  // Port 0 lets the kernel choose a free port; dial reads the choice back from the acceptor. The
  // acceptor is built on loop, so it has to be declared after it.
  tcp::acceptor acceptor{loop, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  SSL_CTX* serverContext = SSL_CTX_new(TLS_server_method());

  TlsPair() {
    auto ca = ombrix::testing::TestCa::Create(home.home() + "/ca");
    EXPECT_EQ(SSL_CTX_use_certificate_chain_file(serverContext, ca.serverCert.c_str()), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(serverContext, ca.serverKey.c_str(), SSL_FILETYPE_PEM), 1);
  }
  ~TlsPair() { SSL_CTX_free(serverContext); }

  asio::awaitable<std::unique_ptr<AsyncStream>> accept() {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    auto s = std::make_unique<AsyncStream>(std::move(socket));
    Status started = co_await s->StartTlsServer(serverContext);
    EXPECT_TRUE(started) << started.error().text();
    co_return s;
  }
  asio::awaitable<std::unique_ptr<AsyncStream>> dial() {
    auto s = std::make_unique<AsyncStream>(loop.get_executor());
    std::string address = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    Status connected = co_await s->Connect(address, 2s);
    EXPECT_TRUE(connected) << connected.error().text();
    TlsClientOptions options{.verify = false};
    Status started = co_await s->StartTlsClient(options);
    EXPECT_TRUE(started) << started.error().text();
    co_return s;
  }
};

// Each side writes a few megabytes while it reads the other's: the socket buffers fill, so writes
// wait for room while reads wait for bytes on the same TLS session. The server then leaves without
// a close_notify, which the client reads as the end.
TEST(AsyncStreamTls, LargeWritesCrossBothWaysAndALeavingPeerReadsAsTheEnd) {
  TlsPair pair;
  // 3 << 20 is 3145728 bytes each way. The seeds differ, so a side that got its own data back
  // would fail the comparison.
  const std::string up = pattern(3 << 20, 'a'), down = pattern(3 << 20, 'k');
  std::string serverGot, clientGot;
  bool serverWrote = false, clientWrote = false;

  auto server = [&]() -> asio::awaitable<void> {
    auto s = co_await pair.accept();
    // The writer runs beside the read loop below. Writing first and reading afterwards on both
    // sides could leave each waiting for the other to drain its socket.
    asio::co_spawn(pair.loop, writeThenDone(*s, down, &serverWrote), asio::detached);
    char buf[9000];
    while (serverGot.size() < up.size()) {
      auto n = co_await s->ReadSome(buf, sizeof buf);
      if (!n || *n == 0) break;
      serverGot.append(buf, *n);
    }
    // The detached writer still uses the stream this coroutine owns, so the server may not close
    // or drop it before the flag is set.
    while (!serverWrote) {
      asio::steady_timer t(pair.loop, 1ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    s->Close();
  };
  auto client = [&]() -> asio::awaitable<void> {
    auto c = co_await pair.dial();
    asio::co_spawn(pair.loop, writeThenDone(*c, up, &clientWrote), asio::detached);
    clientGot = co_await readToEnd(*c);
  };
  // The lambdas have names because their coroutines reach the captures through the closure object,
  // which must last until they finish.
  auto s = asio::co_spawn(pair.loop, server(), asio::use_future);
  auto c = asio::co_spawn(pair.loop, client(), asio::use_future);
  std::thread runner([&] { pair.loop.run(); });
  EXPECT_EQ(c.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(s.wait_for(30s), std::future_status::ready);
  pair.loop.stop();
  // Once the loop thread is joined, its writes to the strings and flags are visible here.
  runner.join();

  EXPECT_TRUE(serverWrote);
  EXPECT_TRUE(clientWrote);
  // Compared as a bool so that a failure prints sizes instead of megabytes of pattern.
  EXPECT_TRUE(serverGot == up) << serverGot.size() << " of " << up.size() << " bytes arrived";
  EXPECT_TRUE(clientGot == down) << clientGot.substr(0, 80) << " (" << clientGot.size() << " bytes)";
}

// A close while a TLS read waits ends that read at once, as the end of the stream.
TEST(AsyncStreamTls, CloseEndsAWaitingRead) {
  TlsPair pair;
  // Keeps the server's stream open past its coroutine, so the client's read can only end through
  // the client's own Close, not because the peer left.
  std::unique_ptr<AsyncStream> held;
  std::string got = "not ended";
  auto server = [&]() -> asio::awaitable<void> { held = co_await pair.accept(); };
  auto client = [&]() -> asio::awaitable<void> {
    auto c = co_await pair.dial();
    asio::steady_timer t(pair.loop, 50ms);
    t.async_wait([&c](const boost::system::error_code&) { c->Close(); });
    got = co_await readToEnd(*c);
  };
  asio::co_spawn(pair.loop, server(), asio::detached);
  auto c = asio::co_spawn(pair.loop, client(), asio::use_future);
  std::thread runner([&] { pair.loop.run(); });
  EXPECT_EQ(c.wait_for(10s), std::future_status::ready);
  pair.loop.stop();
  runner.join();
  // Empty means ReadSome returned 0 with no data before it; an error would have left a text
  // starting with "failed: ".
  EXPECT_EQ(got, "");
}

// Every byte and the end reach reads whatever the loop saw in between: bytes that came while no
// read was pending (the loop having looked for events meanwhile), bytes that come while a read
// waits, the rest after a read that filled its buffer, and an end that came with the last bytes,
// after which no readiness event follows (a read that came back short may not be taken to mean
// the socket is empty for good).
TEST(AsyncStreamPlain, ReadsAfterAShortReadSeeEveryLaterByteAndTheEnd) {
  asio::io_context loop;
  tcp::acceptor acceptor{loop, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::vector<std::string> got;

  auto run = [&]() -> asio::awaitable<void> {
    auto writer = std::make_unique<AsyncStream>(loop.get_executor());
    std::string address = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    EXPECT_TRUE(co_await writer->Connect(address, 2s));
    AsyncStream reader(co_await acceptor.async_accept(asio::use_awaitable));
    char buf[100];
    auto read = [&](std::size_t n) -> asio::awaitable<void> {
      auto r = co_await reader.ReadSome(buf, n);
      got.push_back(r ? std::string(buf, *r) : "failed: " + r.error().text());
    };
    auto pause = [&]() -> asio::awaitable<void> {
      asio::steady_timer t(loop, 20ms);
      co_await t.async_wait(asio::use_awaitable);
    };

    EXPECT_TRUE(co_await writer->WriteAll("abc"));
    co_await read(sizeof buf);
    EXPECT_TRUE(co_await writer->WriteAll("def"));
    co_await pause();  // the loop sees "def" arrive with no read pending
    co_await read(sizeof buf);
    auto later = [&]() -> asio::awaitable<void> {
      co_await pause();
      EXPECT_TRUE(co_await writer->WriteAll("ghi"));
    };
    asio::co_spawn(loop, later(), asio::detached);
    co_await read(sizeof buf);
    EXPECT_TRUE(co_await writer->WriteAll("0123456789"));
    co_await pause();
    co_await read(4);
    co_await read(sizeof buf);
    EXPECT_TRUE(co_await writer->WriteAll("end"));
    writer->Close();
    co_await pause();  // the last bytes and the end arrive before the read: no readiness follows them
    co_await read(sizeof buf);
    co_await read(sizeof buf);
  };
  auto done = asio::co_spawn(loop, run(), asio::use_future);
  std::thread runner([&] { loop.run(); });
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready) << "a read hung";
  loop.stop();
  runner.join();
  EXPECT_EQ(got, (std::vector<std::string>{"abc", "def", "ghi", "0123", "456789", "end", ""}));
}

}  // namespace
}  // namespace ombrix::sidecars
