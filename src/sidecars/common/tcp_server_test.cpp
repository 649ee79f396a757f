/*
 * Exercises the server, the streams and the listening helpers over real loopback connections. Many
 * tests start the echo server on a port the system picks and talk to it through Stream; an
 * answered "ping" proves that a session is running, while a connection closed unanswered shows a
 * refusal. Two admission tests also act as another user or under a process limit, in a child
 * process, so that the test process keeps its own rights. Tests that need IPv6, root or plain
 * thread stacks skip or narrow themselves where these are lacking.
 */
#include "sidecars/common/tcp_server.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <thread>

#include "sidecars/common/host_port.h"
#include "sidecars/common/peer_owner.h"
#include "sidecars/common/sidecar.h"
#include "child_process.h"
#include "log_capture.h"
#include "other_user.h"
#include "temp_home.h"
#include "test_ca.h"

namespace ombrix::sidecars {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<TcpServer> echoServer(std::size_t maxSessions = kMaxSessions) {
  // Port 0 lets the system choose a free port, which port() then reports.
  auto s = TcpServer::Listen("localhost:0", "tcp", [](std::shared_ptr<Stream> c, Session&) {
    char buf[256];
    for (;;) {
      auto n = c->ReadSome(buf, sizeof buf);
      if (!n || *n == 0) return;
      if (!c->WriteAll({buf, *n})) return;
    }
  }, "Failed to accept connection", maxSessions);
  EXPECT_TRUE(s) << s.error().text();
  return std::move(*s);
}

// n clients of the echo server, each with one answer received: n sessions running.
void echoedClients(TcpServer& server, int n, std::vector<std::shared_ptr<Stream>>& clients) {
  // A finished connect only shows that the kernel queued the client; the echo shows that its
  // handler runs. The assertions return from this function only, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  for (int i = 0; i < n; ++i) {
    auto c = Stream::Dial("127.0.0.1:" + std::to_string(server.port()), 2s);
    ASSERT_TRUE(c) << c.error().text();
    ASSERT_TRUE((*c)->WriteAll("ping"));
    char buf[4];
    ASSERT_TRUE((*c)->ReadFull(buf, 4));
    clients.push_back(*c);
  }
}

// True when the server at address echoes; false when it closes the connection unanswered.
bool echoes(const std::string& address) {
  auto c = Stream::Dial(address, 2s);
  // The write can succeed on a connection the server is about to close, so the read below decides.
  if (!c || !(*c)->WriteAll("ping")) return false;
  (*c)->SetReadTimeout(5s);
  char buf[4];
  return bool((*c)->ReadFull(buf, 4));
}

bool hasIpv6Loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  // The port stays 0, so a failed bind points to a missing loopback address, not to a taken port.
  a.sin6_addr = in6addr_loopback;
  bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

TEST(SidecarValues, TlsConfigValues) {
  EXPECT_EQ(tlsModeOf("disabled"), TlsMode::Disabled);
  EXPECT_EQ(tlsModeOf("insecure-skip-verify"), TlsMode::SkipVerify);
  // Matching is exact, so a misspelled value keeps verification on.
  for (auto v : {"", "Disabled", "INSECURE-SKIP-VERIFY", "verify", "x"}) EXPECT_EQ(tlsModeOf(v), TlsMode::Verify) << v;
}

TEST(SidecarValues, SplitHostPort) {
  struct Case {
    const char* in;
    const char* host;
    const char* port;
  } ok[] = {{"a.b:5432", "a.b", "5432"}, {"[::1]:80", "::1", "80"}, {":80", "", "80"}};
  for (auto& c : ok) {
    auto hp = splitHostPort(c.in);
    ASSERT_TRUE(hp) << c.in;
    EXPECT_EQ(hp->host, c.host);
    EXPECT_EQ(hp->port, c.port);
  }
  // No port, an unbracketed IPv6 address, brackets without a port, and text between bracket and
  // colon.
  for (auto bad : {"a.b", "::1:80", "[::1]", "[::1]x:80"}) EXPECT_FALSE(splitHostPort(bad)) << bad;
  EXPECT_EQ(joinHostPort("::1", "80"), "[::1]:80");
}

TEST(TcpServer, PortTestAndListenConflicts) {
  auto s = echoServer();
  // IsPortOpen is true for a port that is free to listen on, so a running server makes it false.
  EXPECT_FALSE(IsPortOpen(s->port()));
  auto again = TcpServer::Listen("localhost:" + std::to_string(s->port()), "tcp", {}, "x");
  EXPECT_FALSE(again);
  int port = s->port();
  s->Stop();
  EXPECT_TRUE(IsPortOpen(port));
  EXPECT_TRUE(IsPortOpen(port));  // the test itself leaves the port free
  EXPECT_FALSE(TcpServer::Listen("localhost:99999", "tcp", {}, "x"));
  EXPECT_FALSE(TcpServer::Listen("localhost:1", "udp", {}, "x"));
}

TEST(TcpServer, StopEndsSessionsBlockedInReads) {
  auto s = echoServer();
  std::vector<std::shared_ptr<Stream>> clients;
  ASSERT_NO_FATAL_FAILURE(echoedClients(*s, 20, clients));
  auto t0 = std::chrono::steady_clock::now();
  s->Stop();
  // The sessions wait in reads without a timeout, so they can end this fast only if Stop shuts
  // their streams down.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  char b;
  // value_or(1) turns a read error into a mismatch: only an orderly end of stream, 0, passes.
  for (auto& c : clients) EXPECT_EQ(c->ReadSome(&b, 1).value_or(1), 0u);
}

// Thread stacks mapped in this process: read-write mappings of the default stack size.
int threadStackMappings() {
  std::size_t stack = 0;
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);) {
    unsigned long from = 0, to = 0;
    char perms[5] = {};
    // With a default stack of 8 MiB, a range 7f0000000000-7f0000800000 counts: 0x800000 is 8388608
    // bytes.
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) == 3 && std::string_view(perms) == "rw-p" &&
        to - from == stack)
      ++n;
  }
  return n;
}

TEST(TcpServer, EndedSessionsGiveTheirThreadsBackWithoutAnotherAccept) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers keep their own memory per thread";
#endif
  auto s = echoServer();
  // The slack of 6 below fits 8 MiB stacks: 40 MiB of cached stacks are 5, and the last session to
  // end stays unjoined until another accept or Stop.
  int before = threadStackMappings();
  {
    std::vector<std::shared_ptr<Stream>> clients;
    ASSERT_NO_FATAL_FAILURE(echoedClients(*s, 40, clients));
  }
  // An unjoined session thread keeps its stack mapped; the C library caches a few (40 MiB).
  EXPECT_TRUE(testing::eventually([&] { return threadStackMappings() <= before + 6; }, 10s))
      << threadStackMappings() - before << " more thread stacks than before the sessions";
}

TEST(TcpServer, DialFailsFastOnClosedPortAndBadAddress) {
  int port;
  {
    // The destructor at the end of this scope stops the server, so the port has no listener when
    // it is dialled.
    auto s = echoServer();
    port = s->port();
  }
  auto r = Stream::Dial("127.0.0.1:" + std::to_string(port), 2s);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("connection refused"), std::string::npos) << r.error().text();
  EXPECT_FALSE(Stream::Dial("no-port", 1s));
}

TEST(Stream, TlsVerifiesAgainstTrustedRootsAndName) {
  testing::TempHome home;
  auto ca = testing::TestCa::Create(home.home() + "/ca");
  ::setenv("SSL_CERT_FILE", ca.caCert.c_str(), 1);
  // Outlives the server: sessions make their SSL objects from it, so it is freed only after Stop.
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  ASSERT_EQ(SSL_CTX_use_certificate_file(ctx, ca.serverCert.c_str(), SSL_FILETYPE_PEM), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx, ca.serverKey.c_str(), SSL_FILETYPE_PEM), 1);
  auto s = TcpServer::Listen("localhost:0", "tcp", [ctx](std::shared_ptr<Stream> c, Session&) {
    if (!c->StartTlsServer(ctx)) return;
    char buf[5];
    if (c->ReadFull(buf, 5)) (void)c->WriteAll(std::string_view(buf, 5));
  }, "x");
  ASSERT_TRUE(s);
  std::string addr = "127.0.0.1:" + std::to_string((*s)->port());
  struct Case {
    bool verify;
    const char* name;
    bool ok;
  } cases[] = {{true, "localhost", true}, {true, "127.0.0.1", true}, {true, "other.example", false},
               {false, "other.example", true}};
  for (auto& c : cases) {
    auto conn = Stream::Dial(addr, 2s);
    ASSERT_TRUE(conn);
    auto st = (*conn)->StartTlsClient({c.verify, c.name});
    EXPECT_EQ(bool(st), c.ok) << c.name << (st ? "" : st.error().text());
    if (!st) continue;
    EXPECT_EQ((*conn)->Verified(), c.verify);
    ASSERT_TRUE((*conn)->WriteAll("hello"));
    char buf[5];
    ASSERT_TRUE((*conn)->ReadFull(buf, 5));
    EXPECT_EQ(std::string(buf, 5), "hello");
  }
  ::unsetenv("SSL_CERT_FILE");
  (*s)->Stop();
  SSL_CTX_free(ctx);
}

}  // namespace
}  // namespace ombrix::sidecars

namespace ombrix::sidecars {
namespace {

TEST(Admission, PeerOwnerIsTheConnectingProcessUser) {
  auto sockets = listenSockets("localhost:0", "tcp");
  ASSERT_TRUE(sockets) << sockets.error().text();
  EXPECT_EQ(sockets->fds.size(), hasIpv6Loopback() ? 2u : 1u);
  for (const char* host : {"127.0.0.1", "[::1]"}) {
    if (std::string_view(host) == "[::1]" && !hasIpv6Loopback()) continue;
    // The kernel completes the connect from the listen backlog, so one thread can dial first and
    // accept afterwards.
    auto c = Stream::Dial(std::string(host) + ":" + std::to_string(sockets->port), 2s);
    ASSERT_TRUE(c) << host;
    // listenSockets puts the IPv4 socket first and the IPv6 one second.
    int listener = sockets->fds[std::string_view(host) == "[::1]" ? 1 : 0];
    int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(peerOwner(accepted), ::geteuid()) << host;
    ::close(accepted);
  }
  for (int fd : sockets->fds) ::close(fd);
}

TEST(Admission, OnlyTheOwnUserGetsASession) {
  auto s = echoServer();
  const std::string v4 = "127.0.0.1:" + std::to_string(s->port()), v6 = "[::1]:" + std::to_string(s->port());
  testing::LogCapture logs{std::nullopt};
  // Served once first, so the server is idle at the fork: a thread still starting may hold an
  // allocator lock that the child would wait on for good (a sanitized allocator is not fork-safe).
  ASSERT_TRUE(echoes(v4));
  auto refused = testing::runAsNobody([&] {
    bool servedV6 = hasIpv6Loopback() && echoes(v6);
    return echoes(v4) || echoes(v4) || servedV6 ? 1 : 0;
  });
  if (!refused) GTEST_SKIP() << "needs root and the user nobody";
  EXPECT_EQ(*refused, 0) << "another user was served";
  auto warnings = logs.find("warn", "Refused proxy connection from another user");
  ASSERT_EQ(warnings.size(), 1u) << "one line per foreign user";
  EXPECT_NE(warnings[0]["uid"], 0);
  EXPECT_TRUE(echoes(v4));
  if (hasIpv6Loopback()) {
    EXPECT_TRUE(echoes(v6));
  }
}

TEST(Admission, APortHeldOnTheIpv6LoopbackIsNotFree) {
  if (!hasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
  // Another program holds [::1]:P; 127.0.0.1:P is free.
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // Port 0 again: the system picks P, and getsockname reads it back below.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin6_port);
  // localhost needs both loopbacks, so a port taken on one of them counts as taken.
  EXPECT_FALSE(IsPortOpen(port));
  EXPECT_FALSE(TcpServer::Listen("localhost:" + std::to_string(port), "tcp", {}, "x"));
  ::close(fd);
  EXPECT_TRUE(IsPortOpen(port));
}

TEST(Admission, ConnectionsAboveTheCapAreRefusedAndSessionsGoOn) {
  auto s = echoServer(2);
  const std::string address = "127.0.0.1:" + std::to_string(s->port());
  testing::LogCapture logs{std::nullopt};
  std::vector<std::shared_ptr<Stream>> clients;
  ASSERT_NO_FATAL_FAILURE(echoedClients(*s, 2, clients));
  EXPECT_FALSE(echoes(address));
  // Counted before the retries at the end, which may be refused and logged as well.
  EXPECT_EQ(logs.find("warn", "Refused connection: too many sessions").size(), 1u);
  ASSERT_TRUE(clients[0]->WriteAll("more"));
  char buf[4];
  EXPECT_TRUE(clients[0]->ReadFull(buf, 4));
  clients.pop_back();  // one session ends: room for the next client
  EXPECT_TRUE(testing::eventually([&] { return echoes(address); }, 5s));
}

TEST(Admission, AThreadThatCannotStartRefusesOnlyItsConnection) {
  // The process limit binds only users other than root: the server runs as nobody when the test is root.
  auto body = [] {
    // Created before the limit drops, because the accept thread has to start too.
    auto s = echoServer();
    const std::string address = "127.0.0.1:" + std::to_string(s->port());
    rlimit was{};
    ::getrlimit(RLIMIT_NPROC, &was);
    rlimit none = was;
    // Only the soft limit goes to 0; the hard one stays, so the process may raise it back.
    none.rlim_cur = 0;
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) return 2;
    bool servedWithoutThreads = echoes(address);
    ::setrlimit(RLIMIT_NPROC, &was);
    bool servedAfter = echoes(address);
    s->Stop();
    return !servedWithoutThreads && servedAfter ? 0 : 1;
  };
  std::optional<int> rc = testing::runAsNobody(body);
  if (!rc) {
    pid_t pid = ::fork();
    // Forked so that the limit does not touch the test process; _exit skips the exit handlers
    // inherited from it.
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal yields -1, which fails the check.
    rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  EXPECT_EQ(*rc, 0) << "1: the connection was served or the server died; 2: no process limit";
}

}  // namespace
}  // namespace ombrix::sidecars
