#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "auth/keys.h"
#include "core/process.h"
#include "sidecars/http/server.h"
#include "http/test_backend.h"
#include "temp_home.h"
#include "test_ca.h"

namespace ombrix::sidecars::http {
namespace {

// The real curl through the sidecar to an HTTPS Connector stand-in that it verifies.
TEST(HttpSidecarCurl, CurlReachesVerifiedConnectorWithStoredCredentials) {
  if (!process::which("curl")) GTEST_SKIP() << "curl is not installed";
  ombrix::testing::TempHome home;
  auto ca = ombrix::testing::TestCa::Create(home.home() + "/ca");
  ::setenv("SSL_CERT_FILE", ca.caCert.c_str(), 1);
  auto auth = std::make_shared<auth::Auth>("ombrix-test", true);
  ASSERT_TRUE(auth->SetSecret(auth::keys::DBUsername, "db-user"));
  ASSERT_TRUE(auth->SetSecret(auth::keys::DBPassword, "s3cret pass"));
  testing::Backend backend(ca.serverCert, ca.serverKey);
  auto proxy = newServer({.listenAddress = "localhost:0", .network = "tcp", .remoteHost = backend.address(), .tlsConfig = "verify", .smartRouting = false, .resourceName = "web1"}, {.auth = auth}, {});
  ASSERT_TRUE(proxy) << proxy.error().text();

  // Large enough that curl asks for "100 Continue" before sending it.
  std::string upload = home.home() + "/upload.bin";
  testing::Checksum sum;
  {
    std::string data(3 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = testing::patternByte(i * 3);
    sum.add(data.data(), data.size());
    std::ofstream(upload, std::ios::binary) << data;
  }
  std::string url = "http://127.0.0.1:" + std::to_string((*proxy)->port());
  process::Options options;
  options.env = home.env();
  options.captureStderr = true;
  auto out = process::run({"curl", "-sS", "--fail", "--max-time", "30", "--noproxy", "*",
                           "-H", "X-Ombrix-User-Password: from-client", "-H", "Host: client.example",
                           url + "/first?a=1", "--next", "-sS", "--fail", "--max-time", "30", "--noproxy", "*",
                           "--data-binary", "@" + upload, url + "/upload"},
                          options);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->exitCode, 0) << out->err;
  EXPECT_EQ(out->out, "hello" + sum.text());

  auto seen = backend.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (auto& s : seen) {
    EXPECT_EQ(s.count("X-Ombrix-User-Username"), 1);
    EXPECT_EQ(s.header("X-Ombrix-User-Username"), "db-user");
    EXPECT_EQ(s.count("X-Ombrix-User-Password"), 1);
    EXPECT_EQ(s.header("X-Ombrix-User-Password"), "s3cret pass");
    EXPECT_EQ(s.header("Host"), backend.address());
    EXPECT_EQ(s.header("X-Forwarded-For"), "127.0.0.1");
    EXPECT_EQ(s.peer, seen[0].peer);  // curl kept its connection, and so did the proxy
  }
  EXPECT_EQ(seen[0].target, "/first?a=1");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].header("Expect"), "100-continue");
  EXPECT_TRUE((*proxy)->Stop());
  ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace ombrix::sidecars::http
