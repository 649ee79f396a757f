/*
 * Runs the real curl binary against a sidecar server that forwards to a test backend in this
 * process. One test goes through verified TLS with a large upload, the other through plain HTTP
 * with requests that must be refused. Each stores credentials, starts the backend, starts the
 * proxy with the backend's address, runs curl, and then compares curl's output with what the
 * backend recorded. Both skip when curl is not installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "auth/keys.h"
#include "core/process.h"
#include "sidecars/http/server.h"
#include "http/test_backend.h"
#include "log_capture.h"
#include "temp_home.h"
#include "test_ca.h"

namespace ombrix::sidecars::http {
namespace {

// The real curl through the sidecar to an HTTPS Connector stand-in that it verifies.
TEST(HttpSidecarCurl, CurlReachesVerifiedConnectorWithStoredCredentials) {
  if (!process::which("curl")) GTEST_SKIP() << "curl is not installed";
  ombrix::testing::TempHome home;
  // The CA is made fresh under the temporary home, and SSL_CERT_FILE must name it before the proxy
  // connects, or the backend's certificate would not verify.
  auto ca = ombrix::testing::TestCa::Create(home.home() + "/ca");
  ::setenv("SSL_CERT_FILE", ca.caCert.c_str(), 1);
  auto auth = std::make_shared<auth::Auth>("ombrix-test", true);
  ASSERT_TRUE(auth->SetSecret(auth::keys::DBUsername, "db-user"));
  ASSERT_TRUE(auth->SetSecret(auth::keys::DBPassword, "s3cret pass"));
  testing::Backend backend(ca.serverCert, ca.serverKey);
  // Port 0 lets the system choose a free port, which is read back through port() below.
  auto proxy = newServer({.listenAddress = "localhost:0", .network = "tcp", .remoteHost = backend.address(), .tlsConfig = "verify", .smartRouting = false, .resourceName = "web1"}, {.auth = auth}, {});
  ASSERT_TRUE(proxy) << proxy.error().text();

  // Large enough that curl asks for "100 Continue" before sending it.
  std::string upload = home.home() + "/upload.bin";
  testing::Checksum sum;
  {
    // 3 << 20 is 3145728 bytes, far more than the 64 KiB pieces the proxy relays, so the body has
    // to cross in many steps.
    std::string data(3 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = testing::patternByte(i * 3);
    // Taken from the data in memory, so it is independent of what curl reads and the proxy relays.
    sum.add(data.data(), data.size());
    std::ofstream(upload, std::ios::binary) << data;
  }
  std::string url = "http://127.0.0.1:" + std::to_string((*proxy)->port());
  process::Options options;
  options.env = home.env();
  options.captureStderr = true;
  // One curl process makes both requests so that it can reuse its connection. Options before
  // --next do not carry over, which is why the second request repeats them. The first request
  // brings its own password header, which the proxy must replace.
  auto out = process::run({"curl", "-sS", "--fail", "--max-time", "30", "--noproxy", "*",
                           "-H", "X-Ombrix-User-Password: from-client",
                           "-H", "Host: localhost:" + std::to_string((*proxy)->port()),
                           url + "/first?a=1", "--next", "-sS", "--fail", "--max-time", "30", "--noproxy", "*",
                           "--data-binary", "@" + upload, url + "/upload"},
                          options);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->exitCode, 0) << out->err;
  // curl writes both answers to the same output: "hello" from the GET, then the checksum text for
  // the upload.
  EXPECT_EQ(out->out, "hello" + sum.text());

  auto seen = backend.requests();
  // Stops the test unless both requests arrived, as seen[0] and seen[1] are read below.
  ASSERT_EQ(seen.size(), 2u);
  for (auto& s : seen) {
    EXPECT_EQ(s.count("X-Ombrix-User-Username"), 1);
    EXPECT_EQ(s.header("X-Ombrix-User-Username"), "db-user");
    // A count of 1 shows that the client's "from-client" value was replaced rather than joined by
    // a second header.
    EXPECT_EQ(s.count("X-Ombrix-User-Password"), 1);
    EXPECT_EQ(s.header("X-Ombrix-User-Password"), "s3cret pass");
    // curl sent the proxy's own localhost name and port; the backend must see its own address
    // instead.
    EXPECT_EQ(s.header("Host"), backend.address());
    EXPECT_EQ(s.header("X-Forwarded-For"), "127.0.0.1");
    EXPECT_EQ(s.peer, seen[0].peer);  // curl kept its connection, and so did the proxy
  }
  EXPECT_EQ(seen[0].target, "/first?a=1");
  EXPECT_EQ(seen[1].method, "POST");
  // The proxy answers the client's Expect itself, yet still passes the header on.
  EXPECT_EQ(seen[1].header("Expect"), "100-continue");
  EXPECT_TRUE((*proxy)->Stop());
  ::unsetenv("SSL_CERT_FILE");
}

// What a web page in the user's browser can send is turned away before the Connector hears of
// it; the user's own pages, same-origin form posts included, go through.
TEST(HttpSidecarCurl, RefusesForeignPagesAndServesTheUsersOwn) {
  if (!process::which("curl")) GTEST_SKIP() << "curl is not installed";
  ombrix::testing::TempHome home;
  // Starts capturing before the proxy exists, so the refusals checked at the end are recorded.
  ombrix::testing::LogCapture logs{std::nullopt};
  auto auth = std::make_shared<auth::Auth>("ombrix-test", true);
  ASSERT_TRUE(auth->SetSecret(auth::keys::DBUsername, "db-user"));
  ASSERT_TRUE(auth->SetSecret(auth::keys::DBPassword, "s3cret pass"));
  // Made without a certificate, to match the "disabled" TLS config below.
  testing::Backend backend;
  auto proxy = newServer({.listenAddress = "localhost:0", .network = "tcp", .remoteHost = backend.address(), .tlsConfig = "disabled", .smartRouting = false, .resourceName = "web1"}, {.auth = auth}, {});
  ASSERT_TRUE(proxy) << proxy.error().text();
  const std::string port = std::to_string((*proxy)->port());
  const std::string url = "http://127.0.0.1:" + port;
  // Read as bodiless, this body would reach the Connector as a request of its own.
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n";
  const std::string form = "user=alice&note=hi";
  testing::Checksum formSum;
  formSum.add(form.data(), form.size());

  struct Case {
    const char* name;
    // Put after the common curl options. In the transfer coding row, "Content-Length:" with no
    // value makes curl leave that header out, so only the unknown coding describes the body.
    std::vector<std::string> args;
    int status;
    std::string body = {};  // empty: any short text saying why
  } cases[] = {
      {"rebound host name", {"-H", "Host: attacker.example:" + port, url + "/"}, 421},
      {"cross-site form post",
       {"-H", "Origin: http://attacker.example", "-H", "Sec-Fetch-Site: cross-site", "--data", form, url + "/upload"},
       403},
      {"tunnel", {"-X", "CONNECT", "--request-target", "127.0.0.1:22", url}, 405},
      {"unknown transfer coding",
       {"-H", "Transfer-Encoding: gzip", "-H", "Content-Length:", "--data-binary", smuggled, url + "/"}, 400},
      {"same-origin form post",
       {"-H", "Origin: " + url, "-H", "Sec-Fetch-Site: same-origin", "--data", form, url + "/upload"}, 200,
       formSum.text()},
  };
  process::Options options;
  options.env = home.env();
  options.captureStderr = true;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The -w format adds a line break and the status after the body. There is no --fail here, so a
    // refusal still exits with 0 and its text can be checked.
    std::vector<std::string> argv = {"curl", "-sS", "--max-time", "10", "--noproxy", "*", "-w", "\n%{http_code}"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto out = process::run(argv, options);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->exitCode, 0) << out->err;
    // Searches from the end because a body may hold line breaks itself: "a\nb\n403" splits into
    // "a\nb" and "403".
    auto newline = out->out.rfind('\n');
    ASSERT_NE(newline, std::string::npos) << out->out;
    EXPECT_EQ(out->out.substr(newline + 1), std::to_string(c.status));
    auto body = out->out.substr(0, newline);
    if (c.body.empty()) EXPECT_FALSE(body.empty());
    else EXPECT_EQ(body, c.body);
  }

  auto seen = backend.requests();
  // Of the five cases only the same-origin post may arrive, so neither a refused request nor the
  // one hidden in a body reached the backend.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/upload");
  EXPECT_EQ(seen[0].header("Origin"), url);
  EXPECT_EQ(seen[0].header("X-Ombrix-User-Password"), "s3cret pass");

  auto refused = logs.find("warn", "Refused HTTP request");
  // One warning for each refused case, in table order, so the first entry belongs to the rebound
  // host name.
  ASSERT_EQ(refused.size(), 4u) << logs.text();
  EXPECT_EQ(refused[0].value("host", ""), "attacker.example:" + port);
  EXPECT_EQ(refused[0].value("status", 0), 421);
  // The log entry carries the Host value but not the Origin header, so the origin's full URL must
  // not turn up.
  EXPECT_FALSE(logs.has("http://attacker.example")) << logs.text();
  EXPECT_TRUE((*proxy)->Stop());
}

}  // namespace
}  // namespace ombrix::sidecars::http
