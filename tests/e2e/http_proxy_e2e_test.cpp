// curl through `ombrix connect` to an HTTP resource: every request reaches the Connector with
// the signed-in user's data-store credentials and the Connector's address as Host, whatever the
// client sent; after `disconnect` nothing listens on the port any more.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bounded.h"
#include "cli_programs.h"
#include "resources.h"
#include "http/test_backend.h"
#include "temp_home.h"
#include "test_ca.h"

namespace ombrix::fault {
namespace {

using ::testing::HasSubstr;

std::vector<std::string> curlArgv(int port, const std::vector<std::string>& extra) {
  std::vector<std::string> argv{"/usr/bin/curl", "-sS", "--fail", "--max-time", "30", "--noproxy", "*"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + "/first?a=1");
  return argv;
}

TEST(HttpProxyE2E, CurlGetsTheCredentialsAddedAndNothingListensAfterDisconnect) {
  testing::TempHome scratch;
  testing::TestCa ca = testing::TestCa::Create(scratch.home() + "/ca");
  sidecars::http::testing::Backend connector(ca.serverCert, ca.serverKey);
  e2e::Session s(stateWith(resource("web1", "http", connector.port())));
  int port = connectedPort(s, ca.caCert, "web1");
  ASSERT_NE(port, 0) << s.log();

  // The client's own credential and Host headers are replaced, not passed on.
  auto first = runBounded(s, curlArgv(port, {"-H", "X-Ombrix-User-Password: from-client",
                                             "-H", "Host: localhost:" + std::to_string(port)}));
  ASSERT_EQ(first.status, 0) << first.err << s.log();
  EXPECT_EQ(first.out, "hello");
  auto seen = connector.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The control plane hands out "ann" / "dev-password" as the data-store credentials.
  EXPECT_EQ(seen[0].target, "/first?a=1");
  EXPECT_EQ(seen[0].count("X-Ombrix-User-Username"), 1);
  EXPECT_EQ(seen[0].header("X-Ombrix-User-Username"), "ann");
  EXPECT_EQ(seen[0].count("X-Ombrix-User-Password"), 1);
  EXPECT_EQ(seen[0].header("X-Ombrix-User-Password"), "dev-password");
  EXPECT_EQ(seen[0].header("Host"), connector.address());

  auto off = ombrix(s, {"disconnect", "web1"});
  ASSERT_EQ(off.status, 0) << off.err;
  auto after = runBounded(s, curlArgv(port, {}));
  EXPECT_EQ(after.status, 7) << "curl: " << after.err;  // could not connect
  EXPECT_THAT(after.err, HasSubstr("Failed to connect"));
  EXPECT_EQ(connector.requests().size(), 1u);
  EXPECT_EQ(s.stopAgent(), 0);
}

}  // namespace
}  // namespace ombrix::fault
