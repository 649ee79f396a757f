/*
 * Drives the sidecar end to end over loopback sockets. A typical test starts a Backend in the
 * Connector's place, starts a Server aimed at it, and sends raw HTTP through a Client. It then
 * compares up to three views of the same exchange: the answer the client parsed, the requests the
 * Backend recorded, and the captured log records. The fixture shares one temporary home and two
 * certificate authorities across the suite, and writes known credentials before each test. Tests
 * about timing pass short ProxyOptions, so that they need not wait out the defaults.
 */
#include "sidecars/http/server.h"

#include <gtest/gtest.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "auth/keys.h"
#include "core/log.h"
#include "log_capture.h"
#include "http/beast_stream.h"
#include "http/test_backend.h"
#include "temp_home.h"
#include "test_ca.h"

namespace ombrix::sidecars::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using namespace std::chrono_literals;
using Response = bhttp::response<bhttp::string_body>;
using testing::Backend;
using testing::BeastStream;

// One client connection to the sidecar, speaking raw HTTP/1.x.
class Client {
 public:
  explicit Client(int port) : host_("127.0.0.1:" + std::to_string(port)) {
    auto s = Stream::Dial("127.0.0.1:" + std::to_string(port), 2s);
    // A constructor cannot use the ASSERT macros, which return from a void function, so a failed
    // dial throws and gtest reports the exception as a failure.
    if (!s) throw std::runtime_error(s.error().text());
    stream_ = *s;
    stream_->SetReadTimeout(20s);  // a broken proxy fails the test instead of hanging it
    in_ = std::make_unique<BeastStream>(*stream_);
  }
  Stream& stream() { return *stream_; }
  // The proxy's own address, the only Host it serves.
  const std::string& host() const { return host_; }
  // The extra text must be whole header lines, each ending in CRLF, because the blank line that
  // closes the head follows it directly.
  std::string get(const std::string& target, const std::string& extra = "") const {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + extra + "\r\n";
  }

  Result<Response> roundTrip(const std::string& raw, bool head = false) {
    if (auto st = stream_->WriteAll(raw); !st) return fail(st.error());
    return read(head);
  }
  // Bytes read past the end of one answer stay in buffer_ and are the first thing the next call
  // parses, so answers on one connection must be read in order through the same Client.
  Result<Response> read(bool head = false) {
    bhttp::response_parser<bhttp::string_body> p;
    p.body_limit(kNoBodyLimit);
    // An answer to HEAD may announce a Content-Length with no body behind it. Without the skip the
    // parser would wait for bytes that never come.
    if (head) p.skip(true);
    boost::system::error_code ec;
    bhttp::read(*in_, buffer_, p, ec);
    if (ec) return fail("read: " + ec.message());
    return p.release();
  }
  // True when the proxy closed the connection (and sent nothing more).
  bool closed() {
    // Only a successful read of zero bytes counts as closed; a failed read or one more byte gives
    // false, and so do bytes left over in buffer_. The call can block up to the read timeout and
    // swallows a byte if one arrives, so it belongs at the end of an exchange.
    char b;
    auto n = stream_->ReadSome(&b, 1);
    return buffer_.size() == 0 && n && *n == 0;
  }
  BeastStream& in() { return *in_; }
  beast::flat_buffer& buffer() { return buffer_; }

 private:
  std::string host_;
  std::shared_ptr<Stream> stream_;
  // Reads through *stream_, so it is declared after it and destroyed before it.
  std::unique_ptr<BeastStream> in_;
  beast::flat_buffer buffer_;
};

std::string header(const Response& r, const char* name) { return std::string(r[name]); }

// VmHWM is the peak of resident memory in kB, not the current use, so the difference of two
// readings shows only growth beyond the earlier peak. The offset 6 skips the label, and strtol
// passes over the blanks and stops at the unit. Without such a line the result is 0.
long peakRssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

class HttpSidecar : public ::testing::Test {
 protected:
  // Runs once for the suite. Both authorities keep their files under the temporary home, so it is
  // made first here and deleted last in TearDownTestSuite.
  static void SetUpTestSuite() {
    home_ = new ombrix::testing::TempHome();
    home_->apply();
    ca_ = new ombrix::testing::TestCa(ombrix::testing::TestCa::Create(home_->home() + "/ca"));
    other_ = new ombrix::testing::TestCa(ombrix::testing::TestCa::Create(home_->home() + "/other"));
  }
  static void TearDownTestSuite() {
    delete other_;
    delete ca_;
    delete home_;
  }
  // SSL_CERT_FILE names ca_ as the trusted root before any proxy starts, so a certificate from ca_
  // verifies and one from other_ does not. Both secrets are written again for each test, because
  // some tests rotate or delete them.
  void SetUp() override {
    ::setenv("SSL_CERT_FILE", ca_->caCert.c_str(), 1);
    auth_ = std::make_shared<auth::Auth>("ombrix-test", true);
    ASSERT_TRUE(auth_->SetSecret(auth::keys::DBUsername, "db-user"));
    ASSERT_TRUE(auth_->SetSecret(auth::keys::DBPassword, "s3cret pass"));
  }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  std::unique_ptr<Backend> tlsBackend(const ombrix::testing::TestCa& ca) {
    return std::make_unique<Backend>(ca.serverCert, ca.serverKey);
  }
  // Port 0 lets the system choose a free port, which callers read back through port(). Failure
  // throws because a function that returns a value cannot use ASSERT_TRUE.
  std::unique_ptr<Server> start(const std::string& remote, const std::string& tls, ProxyOptions options = {}) {
    auto s = newServer({.listenAddress = "localhost:0", .network = "tcp", .remoteHost = remote, .tlsConfig = tls, .smartRouting = false, .resourceName = "web1"}, {.auth = auth_}, options);
    if (!s) throw std::runtime_error(s.error().text());
    return std::move(*s);
  }

  static ombrix::testing::TempHome* home_;
  static ombrix::testing::TestCa* ca_;
  static ombrix::testing::TestCa* other_;
  std::shared_ptr<auth::Auth> auth_;
};
ombrix::testing::TempHome* HttpSidecar::home_ = nullptr;
ombrix::testing::TestCa* HttpSidecar::ca_ = nullptr;
ombrix::testing::TestCa* HttpSidecar::other_ = nullptr;

// Pairs each TLS setting with a Connector that speaks plain HTTP, holds a certificate from the
// trusted authority, or holds one from the other. The empty setting must act as "verify" does,
// accepting the second and refusing the third. The last row shows that "disabled" does not fall
// back to TLS when the Connector expects it.
TEST_F(HttpSidecar, TlsModesTowardsTheConnector) {
  struct Case {
    const char* tls;
    enum { Plain, Trusted, Untrusted } backend;
    int status;
  } cases[] = {
      {"disabled", Case::Plain, 200},
      {"insecure-skip-verify", Case::Untrusted, 200},
      {"insecure-skip-verify", Case::Trusted, 200},
      {"verify", Case::Trusted, 200},
      {"", Case::Trusted, 200},
      {"verify", Case::Untrusted, 502},
      {"", Case::Untrusted, 502},
      {"Disabled", Case::Plain, 502},  // any other spelling verifies
      {"disabled", Case::Trusted, 502},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string("tls config \"") + c.tls + "\" backend " + std::to_string(c.backend));
    // Made anew for each row, so the single error expected below belongs to this row alone.
    ombrix::testing::LogCapture logs{std::nullopt};
    auto backend = c.backend == Case::Plain      ? std::make_unique<Backend>()
                   : c.backend == Case::Trusted ? tlsBackend(*ca_)
                                                 : tlsBackend(*other_);
    auto proxy = start(backend->address(), c.tls);
    Client client(proxy->port());
    auto r = client.roundTrip(client.get("/"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->result_int(), c.status) << logs.text();
    if (c.status == 200) {
      EXPECT_EQ(r->body(), "hello");
      auto seen = backend->requests();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].header("X-Ombrix-User-Username"), "db-user");
      EXPECT_EQ(seen[0].header("X-Ombrix-User-Password"), "s3cret pass");
    } else {
      EXPECT_EQ(logs.find("error", "HTTP proxy error").size(), 1u);
    }
    proxy->Stop();
  }
}

// The request carries three credential headers in two spellings, so a count of 1 with the stored
// value proves that the client's own were removed, not merely joined by the right ones.
// X-Client-Hop is an ordinary name that has to go only because Connection lists it, while
// X-Custom, which is not listed, must pass.
TEST_F(HttpSidecar, RewritesHeadersBothWays) {
  auto backend = tlsBackend(*ca_);
  auto proxy = start(backend->address(), "verify");
  Client client(proxy->port());
  auto r = client.roundTrip(
      std::string("PATCH /hop/a%20b?x=1&y=2 HTTP/1.1\r\n") +
      "Host: " + client.host() + "\r\n"
      "X-Ombrix-User-Username: mallory\r\n"
      "x-ombrix-user-password: guess\r\n"
      "X-Ombrix-User-Password: guess2\r\n"
      "Connection: keep-alive, X-Client-Hop\r\n"
      "X-Client-Hop: 1\r\n"
      "Keep-Alive: timeout=9\r\n"
      "Proxy-Authorization: Basic eA==\r\n"
      "Proxy-Connection: keep-alive\r\n"
      "TE: trailers\r\n"
      "Trailer: X-Sum\r\n"
      "X-Forwarded-For: 10.1.2.3\r\n"
      "X-Custom: kept\r\n"
      "Authorization: Bearer abc\r\n"
      "Content-Length: 4\r\n"
      "\r\nbody");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(r->body(), "hop");

  auto seen = backend->requests();
  ASSERT_EQ(seen.size(), 1u);
  auto& s = seen[0];
  const std::string connector = backend->address();
  EXPECT_EQ(s.method, "PATCH");
  EXPECT_EQ(s.target, "/hop/a%20b?x=1&y=2");
  struct Expect {
    const char* name;
    int count;
    const char* value;
  } expected[] = {
      {"X-Ombrix-User-Username", 1, "db-user"},
      {"X-Ombrix-User-Password", 1, "s3cret pass"},
      {"Host", 1, connector.c_str()},
      {"X-Forwarded-For", 1, "10.1.2.3, 127.0.0.1"},
      {"X-Custom", 1, "kept"},
      {"Authorization", 1, "Bearer abc"},
      {"Content-Length", 1, "4"},
      {"Connection", 0, ""},
      {"X-Client-Hop", 0, ""},
      {"Keep-Alive", 0, ""},
      {"Proxy-Authorization", 0, ""},
      {"Proxy-Connection", 0, ""},
      {"TE", 0, ""},
      {"Trailer", 0, ""},
  };
  for (auto& e : expected) {
    EXPECT_EQ(s.count(e.name), e.count) << e.name;
    if (e.count) {
      EXPECT_EQ(s.header(e.name), e.value) << e.name;
    }
  }

  // And on the way back: the Connector's connection-scoped headers stay behind.
  for (auto name : {"X-Backend-Hop", "Keep-Alive", "Proxy-Authenticate", "Upgrade", "Trailer"})
    EXPECT_EQ(r->count(name), 0u) << name;
  EXPECT_EQ(header(*r, "X-Backend-Kept"), "yes");
  EXPECT_EQ(r->count("Connection"), 0u);
}

// The password changes between two requests on one client connection. The second must carry the
// new one, so the proxy may not keep credentials from its start or from the connection's first
// request.
TEST_F(HttpSidecar, ReadsCredentialsForEveryRequest) {
  ombrix::testing::LogCapture logs{std::nullopt};
  auto backend = std::make_unique<Backend>();
  auto proxy = start(backend->address(), "disabled");
  Client client(proxy->port());
  ASSERT_EQ(client.roundTrip(client.get("/"))->result_int(), 200);
  ASSERT_TRUE(auth_->SetSecret(auth::keys::DBPassword, "rotated"));
  ASSERT_EQ(client.roundTrip(client.get("/"))->result_int(), 200);
  auto seen = backend->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("X-Ombrix-User-Password"), "s3cret pass");
  EXPECT_EQ(seen[1].header("X-Ombrix-User-Password"), "rotated");

  // Without credentials every request fails on its own, logged once, and serving goes on.
  ASSERT_TRUE(auth_->DeleteSecret(auth::keys::DBUsername));
  for (int i = 0; i < 3; ++i) {
    auto r = client.roundTrip(client.get("/"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->result_int(), 502);
  }
  EXPECT_EQ(logs.find("error", "Failed to get database credentials").size(), 3u);
  // Counts error records of every kind. Three for three requests means a credential failure is not
  // logged a second time as a general proxy error.
  int errors = 0;
  for (auto& l : logs.records()) errors += l.value("level", "") == "error";
  EXPECT_EQ(errors, 3);
  for (auto& l : logs.records()) EXPECT_EQ(l.dump().find("rotated"), std::string::npos);
  // Still the two requests from before: without credentials nothing may be forwarded, not even
  // with the headers left out.
  EXPECT_EQ(backend->requests().size(), 2u);

  ASSERT_TRUE(auth_->SetSecret(auth::keys::DBUsername, "db-user"));
  EXPECT_EQ(client.roundTrip(client.get("/"))->result_int(), 200);
}

TEST_F(HttpSidecar, StreamsLargeBodiesBothWays) {
  auto backend = tlsBackend(*ca_);
  auto proxy = start(backend->address(), "verify");
  constexpr std::uint64_t kBig = 50ull << 20;
  // Read before any traffic, with the proxy running in this same process. The growth allowed at
  // the end is 20 MiB, well below a single 50 MiB body.
  long before = peakRssKb();

  {  // download: chunked from the Connector, counted here piece by piece
    Client client(proxy->port());
    ASSERT_TRUE(client.stream().WriteAll(client.get("/download?n=" + std::to_string(kBig))));
    bhttp::response_parser<bhttp::buffer_body> p;
    p.body_limit(kNoBodyLimit);
    boost::system::error_code ec;
    bhttp::read_header(client.in(), client.buffer(), p, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(p.get().result_int(), 200);
    EXPECT_TRUE(p.chunked());
    std::vector<char> buf(64 * 1024);
    testing::Checksum got, want;
    // buffer_body fills memory lent by the caller and lowers size to what is still free, so the
    // difference is what arrived: 65536 lent with 1536 left means 64000 bytes. The loan must be
    // renewed on every pass, and need_buffer only says that it is used up, which is no failure.
    while (!p.is_done()) {
      p.get().body().data = buf.data();
      p.get().body().size = buf.size();
      bhttp::read_some(client.in(), client.buffer(), p, ec);
      if (ec == bhttp::error::need_buffer) ec = {};
      ASSERT_FALSE(ec) << ec.message();
      got.add(buf.data(), buf.size() - p.get().body().size);
    }
    // Builds the expected bytes from their offsets, one piece at a time, so the test does not hold
    // the body whole either. 50 MiB is exactly 800 pieces of 64 KiB; the min matters only for a
    // size that does not divide evenly.
    for (std::uint64_t off = 0; off < kBig; off += buf.size()) {
      for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = testing::patternByte(off + i);
      want.add(buf.data(), std::min<std::uint64_t>(buf.size(), kBig - off));
    }
    EXPECT_EQ(got.text(), want.text());
    EXPECT_EQ(client.buffer().size(), 0u);
  }

  // One upload for each way of framing a body. The proxy must pass the framing on as it came,
  // which the header checks at the end of the loop confirm: a chunked body gains no
  // Content-Length, and a counted one does not become chunked.
  struct Upload {
    bool chunked;
    std::uint64_t size;
  } uploads[] = {{true, kBig}, {false, 5ull << 20}};
  for (auto& u : uploads) {
    Client client(proxy->port());
    std::string head = "POST /upload HTTP/1.1\r\nHost: " + client.host() + "\r\n";
    head += u.chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(u.size) + "\r\n\r\n";
    ASSERT_TRUE(client.stream().WriteAll(head));
    std::string piece(64 * 1024, '\0');
    testing::Checksum sent;
    for (std::uint64_t off = 0; off < u.size; off += piece.size()) {
      std::size_t len = std::min<std::uint64_t>(piece.size(), u.size - off);
      for (std::size_t i = 0; i < len; ++i) piece[i] = testing::patternByte(off * 7 + i);
      sent.add(piece.data(), len);
      // Chunk sizes are written in hexadecimal, so a full piece of 65536 bytes is announced as
      // 10000. Each chunk's data is followed by its own CRLF, and a chunk of size 0 ends the body.
      char frame[32];
      std::snprintf(frame, sizeof frame, "%zx\r\n", len);
      if (u.chunked) {
        ASSERT_TRUE(client.stream().WriteAll(frame));
      }
      ASSERT_TRUE(client.stream().WriteAll({piece.data(), len}));
      if (u.chunked) {
        ASSERT_TRUE(client.stream().WriteAll("\r\n"));
      }
    }
    if (u.chunked) {
      ASSERT_TRUE(client.stream().WriteAll("0\r\n\r\n"));
    }
    auto r = client.read();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->result_int(), 200);
    // The Connector answers with the checksum of what it received, so equality covers the content
    // and order of the whole upload.
    EXPECT_EQ(r->body(), sent.text());
    auto seen = backend->requests().back();
    EXPECT_EQ(seen.header("Transfer-Encoding"), u.chunked ? "chunked" : "");
    EXPECT_EQ(seen.header("Content-Length"), u.chunked ? "" : std::to_string(u.size));
  }
  // Nothing along the way held a body whole. (A sanitizer's quarantine keeps freed memory.)
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(peakRssKb() - before, 20 * 1024);
#else
  (void)before;
#endif
}

// The last row's header is 3 << 19 bytes, or 1.5 MiB, and gets 431 where the others get 400.
// roundTrip writes the whole request before it reads, so that row passes only if the write
// succeeds and the answer is still there afterwards.
TEST_F(HttpSidecar, MalformedRequestsGetBadRequest) {
  auto backend = std::make_unique<Backend>();
  auto proxy = start(backend->address(), "disabled");
  struct Case {
    std::string raw;
    int status;
  } cases[] = {
      {"NOT HTTP AT ALL\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: ten\r\n\r\n", 400},
      {"GET / HTTP/9.9\r\nHost: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n\r\n", 400},  // no Host
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(3 << 19, 'a') + "\r\n\r\n", 431},
  };
  // Each row needs its own client, since the proxy closes after a bad head: it cannot tell where a
  // next request would begin.
  for (auto& c : cases) {
    SCOPED_TRACE(c.raw.substr(0, 40));
    Client client(proxy->port());
    auto r = client.roundTrip(c.raw);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->result_int(), c.status);
    EXPECT_EQ(header(*r, "Connection"), "close");
    EXPECT_TRUE(client.closed());
  }
  // No bad request got as far as the Connector, and the good one that follows shows that the
  // server itself is unaffected.
  EXPECT_TRUE(backend->requests().empty());
  Client client(proxy->port());
  EXPECT_EQ(client.roundTrip(client.get("/"))->result_int(), 200);
}

TEST_F(HttpSidecar, ForwardFailuresGiveBadGatewayAndServingGoesOn) {
  auto backend = tlsBackend(*ca_);
  // The Backend is gone when the lambda returns, which leaves a port number that was valid a
  // moment ago and where connecting is now expected to be refused.
  int closedPort = [] {
    Backend gone;
    return gone.port();
  }();
  struct Case {
    const char* name;
    std::string remote;
    const char* path;
  } cases[] = {
      {"refused", "127.0.0.1:" + std::to_string(closedPort), "/"},
      {"reset", backend->address(), "/reset"},
      {"hang", backend->address(), "/hang"},
  };
  ProxyOptions quick;
  // Bounds the "hang" row, which would otherwise take the default of 30 seconds to fail.
  quick.responseHeaderTimeout = 300ms;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ombrix::testing::LogCapture logs{std::nullopt};
    auto proxy = start(c.remote, "verify", quick);
    Client client(proxy->port());
    auto r = client.roundTrip(client.get(c.path));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->result_int(), 502);
    EXPECT_EQ(r->body(), "");
    auto errors = logs.find("error", "HTTP proxy error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].value("error", ""), "");
    // The same client connection carries on, and so does the server.
    auto again = client.roundTrip(client.get("/"));
    ASSERT_TRUE(again) << again.error().text();
    // In the "refused" row there is still nobody to reach, so the second request fails too. In the
    // others only the path was at fault, and "/" on the same Connector succeeds.
    EXPECT_EQ(again->result_int(), std::string(c.name) == "refused" ? 502 : 200);
    Client other(proxy->port());
    EXPECT_TRUE(other.roundTrip(other.get("/")));
    proxy->Stop();
  }
}

TEST_F(HttpSidecar, KeepsConnectionsAliveBothSides) {
  ombrix::testing::LogCapture logs{std::nullopt};
  auto backend = tlsBackend(*ca_);
  auto proxy = start(backend->address(), "verify");
  Client client(proxy->port());
  for (int i = 0; i < 3; ++i) {
    auto r = client.roundTrip(client.get("/"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->body(), "hello");
  }
  // Content-Length is 5, the length of "hello", though no body follows. The GET after it would
  // read garbage or stall if either side of the proxy had waited for those five bytes or passed
  // them on.
  auto head = client.roundTrip("HEAD / HTTP/1.1\r\nHost: " + client.host() + "\r\n\r\n", true);
  ASSERT_TRUE(head);
  EXPECT_EQ(header(*head, "Content-Length"), "5");
  EXPECT_EQ(client.roundTrip(client.get("/"))->body(), "hello");
  auto seen = backend->requests();
  ASSERT_EQ(seen.size(), 5u);
  // Three GETs, the HEAD and one more GET make five requests. The same peer address on all of them
  // means that the proxy reused one connection to the Connector.
  for (auto& s : seen) EXPECT_EQ(s.peer, seen[0].peer);

  // A Connector that drops a kept connection, even as the next request goes out on it,
  // costs the client nothing.
  for (auto bye : {"/bye", "/bye?wait=300"}) {
    EXPECT_EQ(client.roundTrip(client.get(bye))->body(), "bye");
    auto r = client.roundTrip(client.get("/"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->result_int(), 200);
  }

  // The dropped connections above must leave no trace as errors either, since the client got its
  // answers.
  EXPECT_TRUE(logs.find("error", "HTTP proxy error").empty()) << logs.text();

  // HTTP/1.0 asking for keep-alive is told so; without asking the connection closes.
  Client old(proxy->port());
  auto r = old.roundTrip("GET / HTTP/1.0\r\nHost: " + old.host() + "\r\nConnection: keep-alive\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(header(*r, "Connection"), "keep-alive");
  // Sent on the connection that was just told keep-alive, so an answer here also proves that the
  // promise was kept.
  r = old.roundTrip("GET / HTTP/1.0\r\nHost: " + old.host() + "\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), "hello");
  EXPECT_EQ(header(*r, "Connection"), "close");
  EXPECT_TRUE(old.closed());
}

TEST_F(HttpSidecar, SilentTricklingAndIdleClientsAreClosedAtTheirDeadlines) {
  auto backend = tlsBackend(*ca_);
  ProxyOptions quick;
  // The silent and trickling clients never complete a first head and fall under this limit. The
  // idle client completes one request, so idleWait ends its connection instead.
  quick.firstRequestWait = 500ms;
  quick.idleWait = 800ms;
  auto proxy = start(backend->address(), "verify", quick);

  Client silent(proxy->port());
  Client trickling(proxy->port());
  // Each byte alone would restart a limit per read.
  std::atomic<bool> done{false};
  // Leaves out the last two bytes, the closing blank line, so the head is never complete. At one
  // byte per 100 ms the 500 ms limit passes after about five bytes, while the client is still
  // sending. The loop ends when a write fails or done is set.
  std::thread drip([&] {
    const std::string head = trickling.get("/");
    for (std::size_t i = 0; i < head.size() - 2 && !done && trickling.stream().WriteAll(head.substr(i, 1)); ++i)
      std::this_thread::sleep_for(100ms);
  });
  Client idle(proxy->port());
  auto r = idle.roundTrip(idle.get("/"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body(), "hello");
  // Shorter than the Client's usual 20 seconds, so a connection left open fails its check sooner.
  for (Client* c : {&silent, &trickling, &idle}) c->stream().SetReadTimeout(5s);
  EXPECT_TRUE(silent.closed());
  EXPECT_TRUE(trickling.closed());
  EXPECT_TRUE(idle.closed());
  // Set before the join, so that the thread stops soon even when the proxy has not closed its
  // connection.
  done = true;
  drip.join();
  EXPECT_EQ(backend->requests().size(), 1u) << "only the complete request reached the Connector";
}

TEST_F(HttpSidecar, BodyEndingAtCloseReachesClients) {
  auto backend = std::make_unique<Backend>();
  auto proxy = start(backend->address(), "disabled");
  Client client(proxy->port());
  auto r = client.roundTrip(client.get("/eof"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body(), "streamed-until-close");
  EXPECT_EQ(header(*r, "Transfer-Encoding"), "chunked");
  EXPECT_EQ(client.buffer().size(), 0u);  // nothing after the body's end
  EXPECT_EQ(client.roundTrip(client.get("/"))->body(), "hello");  // the client's connection stays usable

  Client old(proxy->port());
  // HTTP/1.0 has no chunked framing, so here the proxy has to show the end of the body by closing
  // the client's connection.
  r = old.roundTrip("GET /eof HTTP/1.0\r\nHost: " + old.host() + "\r\n\r\n");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body(), "streamed-until-close");
  EXPECT_TRUE(old.closed());
}

TEST_F(HttpSidecar, EarlyAnswerDuringUploadReachesClient) {
  auto backend = std::make_unique<Backend>();
  auto proxy = start(backend->address(), "disabled");
  Client client(proxy->port());
  constexpr std::size_t kSize = 16 << 20;  // more than the socket buffers hold
  ASSERT_TRUE(client.stream().WriteAll("PUT /early HTTP/1.1\r\nHost: " + client.host() + "\r\nContent-Length: " + std::to_string(kSize) +
                                       "\r\n\r\n"));
  // Writes from a second thread because 16 MiB would block once the socket buffers fill, and the
  // answer has to be read meanwhile. The result is ignored: the proxy may stop reading before
  // everything is sent.
  std::thread writer([&] { (void)client.stream().WriteAll(std::string(kSize, 'x')); });
  auto r = client.read();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->result_int(), 413);
  EXPECT_EQ(r->body(), "too much");
  // The rest of the upload may still be on its way, so the connection cannot carry another
  // request.
  EXPECT_EQ(header(*r, "Connection"), "close");
  // Must come before the join, as it releases a writer still blocked on a full socket.
  client.stream().Shutdown();
  writer.join();
}

// Connection and Upgrade are normally dropped as connection-scoped headers, but a protocol switch
// needs both to reach the Connector and Upgrade to come back. After the 101 the proxy only relays
// bytes.
TEST_F(HttpSidecar, ProtocolSwitchRelaysBothWays) {
  auto backend = std::make_unique<Backend>();
  auto proxy = start(backend->address(), "disabled");
  Client client(proxy->port());
  auto r = client.roundTrip(client.get("/upgrade", "Connection: Upgrade\r\nUpgrade: echo\r\n"), true);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->result_int(), 101);
  EXPECT_EQ(header(*r, "Upgrade"), "echo");
  ASSERT_TRUE(client.stream().WriteAll("ping"));
  // The Connector's first bytes may have arrived together with the 101 head and then sit in the
  // client's buffer. Reading only the socket would lose them, so collection starts there.
  std::string got(static_cast<const char*>(client.buffer().data().data()), client.buffer().size());
  // "ready;" and "ping" make 10 bytes, and the stream may split them anywhere, so the loop counts
  // bytes rather than reads.
  while (got.size() < 10) {
    char buf[16];
    auto n = client.stream().ReadSome(buf, sizeof buf);
    ASSERT_TRUE(n && *n > 0);
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "ready;ping");
  auto seen = backend->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Upgrade"), "echo");
  EXPECT_EQ(seen[0].header("Connection"), "Upgrade");
  proxy->Stop();
}

// With the default idleWait of 60 seconds, a Stop that waited for idle clients to leave would far
// exceed the one second allowed. Each of the 50 clients has finished a request, so all are between
// requests when Stop is called.
TEST_F(HttpSidecar, StopReturnsPromptlyWithIdleKeepAliveClients) {
  auto backend = tlsBackend(*ca_);
  auto proxy = start(backend->address(), "verify");
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 50; ++i) {
    clients.push_back(std::make_unique<Client>(proxy->port()));
    auto r = clients.back()->roundTrip(clients.back()->get("/"));
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->result_int(), 200);
  }
  int port = proxy->port();
  // IsPortOpen answers whether the port is free to listen on: false while the server holds it,
  // true once Stop has returned.
  EXPECT_FALSE(IsPortOpen(port));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(proxy->Stop());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  for (auto& c : clients) EXPECT_TRUE(c->closed());
  EXPECT_TRUE(IsPortOpen(port));
}

TEST_F(HttpSidecar, NewServerFailsWithoutListening) {
  ombrix::testing::LogCapture logs{std::nullopt};
  auto backend = std::make_unique<Backend>();
  // Takes a port from a Backend that is gone again on return, giving the rows below a number that
  // should be free.
  int port = [] {
    Backend probe;
    return probe.port();
  }();
  std::string listen = "localhost:" + std::to_string(port);
  struct Case {
    std::string listen, remote, tls, error;
  } cases[] = {
      {listen, "conn.example", "verify", "address conn.example: missing port in address"},
      {listen, "bad host:1", "disabled", "parse \"http://bad host:1\": invalid character \" \" in host name"},
      {"localhost:" + std::to_string(backend->port()), backend->address(), "disabled", ""},
  };
  for (auto& c : cases) {
    auto s = NewServer({.listenAddress = c.listen, .network = "tcp", .remoteHost = c.remote, .tlsConfig = c.tls, .smartRouting = false, .resourceName = "web1"}, {.auth = auth_});
    ASSERT_FALSE(s);
    // The third row asks for a port the Backend already holds. The end of that message depends on
    // the system, so only its "listen tcp" part is checked.
    if (!c.error.empty()) EXPECT_EQ(s.error().text(), c.error);
    else EXPECT_NE(s.error().text().find("listen tcp"), std::string::npos) << s.error().text();
  }
  // The first two rows named this port, so finding it free shows that they failed without leaving
  // a listener behind.
  EXPECT_TRUE(IsPortOpen(port));
  auto failed = logs.find("error", "Failed to connect with remote server");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].value("error", ""), "address conn.example: missing port in address");
  // Only the first row uses "verify", so its TLS mode is logged even though its address lacks a
  // port.
  EXPECT_EQ(logs.find("info", "TLS config is set to verify, verifying").size(), 1u);
  // An address that does not parse fails before the TLS mode is looked at.
  EXPECT_EQ(logs.find("info", "TLS config is set to disabled, skipping").size(), 1u);

  // Uses the port from the failed rows, which shows that the same address works once the request
  // is valid, and that Stop through the Sidecar interface frees it again.
  auto s = NewServer({.listenAddress = listen, .network = "tcp", .remoteHost = backend->address(), .tlsConfig = "insecure-skip-verify", .smartRouting = true, .resourceName = "web1"}, {.auth = auth_});
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(logs.find("info", "TLS config is set to insecure-skip-verify, skipping").size(), 1u);
  EXPECT_FALSE(IsPortOpen(port));
  EXPECT_TRUE((*s)->Stop());
  EXPECT_TRUE(IsPortOpen(port));
}

}  // namespace
}  // namespace ombrix::sidecars::http
