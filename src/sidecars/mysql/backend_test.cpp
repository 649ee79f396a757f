/*
 * Checks that the sign-in gives up before its password leaves in the clear. A small server thread
 * plays the Connector: it sends a greeting, records the bytes it gets and answers the first of
 * them with a switch to the clear-text plugin. The test runs Connect on a shared event loop, waits
 * for it to fail, then stops the server and searches the recorded bytes. The recording is shared
 * between the server's handler and the test, so a mutex guards it.
 */
#include "sidecars/mysql/backend.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <mutex>

#include "sidecars/common/event_loops.h"
#include "sidecars/common/tcp_server.h"

namespace ombrix::sidecars::mysql {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPassword = "Pw-clear-91e4";

// Frames a payload as on the wire: three length bytes, lowest first, then the sequence number. A
// payload of 300 bytes (0x12c) starts 2c 01 00.
std::string packet(std::uint8_t seq, const std::string& payload) {
  auto n = payload.size();
  return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                     static_cast<char>(seq)} +
         payload;
}

std::string u16(std::uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

// A Connector that greets naming `greetingPlugin` and then asks for the password in clear.
// Keeps every byte the client sends.
class ClearTextAsker {
 public:
  explicit ClearTextAsker(std::string greetingPlugin) : plugin_(std::move(greetingPlugin)) {
    auto s = TcpServer::Listen("127.0.0.1:0", "tcp", [this](std::shared_ptr<Stream> c, Session&) { serve(*c); }, "x");
    EXPECT_TRUE(s) << s.error().text();
    server_ = std::move(*s);
  }
  int port() const { return server_->port(); }
  std::string received() {
    // Stopped before mu_ is taken, so a handler still appending can get the lock and finish.
    server_->Stop();
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  void serve(Stream& c) {
    // Protocol 41, secure connection, plugin auth (with length-encoded data), connect with db.
    const std::uint32_t caps = 0x1 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x20000 | 0x80000 | 0x200000;
    std::string greeting = std::string("\x0a") + "8.0.12" + '\0' + std::string("\x01\0\0\0", 4) + "abcdefgh" + '\0' +
                           u16(caps & 0xffff) + "\xff" + u16(2) + u16(caps >> 16) + "\x15" + std::string(10, '\0') +
                           "ijklmnopqrst" + '\0' + plugin_ + '\0';
    if (!c.WriteAll(packet(0, greeting))) return;
    // Ends the handler when a client stays connected but sends nothing more.
    c.SetReadTimeout(2s);
    bool switched = false;
    char buf[4096];
    for (;;) {
      auto n = c.ReadSome(buf, sizeof buf);
      if (!n || *n == 0) return;
      std::lock_guard lock(mu_);
      received_.append(buf, *n);
      if (!switched) {
        // Sequence 2 follows the greeting (0) and the client's response (1).
        switched = true;
        (void)c.WriteAll(packet(2, std::string("\xfe") + "mysql_clear_password" + '\0' + "uvwxyzabcdefghijklmn" + '\0'));
      }
    }
  }

  std::string plugin_;
  std::mutex mu_;
  std::string received_;
  // Declared last and so destroyed first: its handler uses the members above.
  std::unique_ptr<TcpServer> server_;
};

// A clear-text plugin would hand the password to whoever answers at the Connector's address.
TEST(MySqlBackend, AConnectorAskingForTheClearPasswordNeverGetsIt) {
  struct Case {
    const char* greetingPlugin;
    bool answersTheGreeting;  // the request for the clear password comes only after it
  } cases[] = {{"mysql_clear_password", false}, {"mysql_native_password", true}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.greetingPlugin);
    ClearTextAsker connector(c.greetingPlugin);
    BackendOptions o;
    o.host = "127.0.0.1";
    o.port = static_cast<unsigned>(connector.port());
    o.user = "dbuser";
    o.password = kPassword;
    o.tls = TlsMode::Disabled;
    auto& loop = EventLoops::Shared().Home();
    auto b = asio::co_spawn(loop, Backend::Connect(o, std::make_shared<AsyncStream>(loop.get_executor())),
                            asio::use_future)
                 .get();
    ASSERT_FALSE(b);
    std::string seen = connector.received();
    // The user name travels in the handshake response, so its presence shows how far the sign-in
    // got.
    EXPECT_EQ(seen.find("dbuser") != std::string::npos, c.answersTheGreeting) << b.error().text();
    EXPECT_EQ(seen.find(kPassword), std::string::npos) << b.error().text();
    EXPECT_NE(b.error().text().find("restricted_auth"), std::string::npos) << b.error().text();
  }
}

}  // namespace
}  // namespace ombrix::sidecars::mysql
