// A full disk under the log folder: the agent goes on serving (its socket, sign-in, a local
// proxy) while no log record can be written, and once space returns the log resumes with
// whole records only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "agent_client.h"
#include "bounded.h"
#include "cli_programs.h"
#include "log_disk.h"
#include "log_records.h"
#include "resources.h"
#include "http/test_backend.h"
#include "test_ca.h"

namespace ombrix::fault {
namespace {

using ::testing::HasSubstr;

TEST(FullDiskFault, AgentServesWhileLogWritesFailAndLoggingResumesWhenSpaceReturns) {
  testing::TempHome scratch;
  testing::TestCa ca = testing::TestCa::Create(scratch.home() + "/ca");
  sidecars::http::testing::Backend service(ca.serverCert, ca.serverKey);
  e2e::Session s(stateWith(resource("web1", "http", service.port())));
  ASSERT_FALSE(s.apiUrl().empty());
  LogDisk disk(s.home() + "/AppData/Local/Ombrix/Logs");
  // Only the small disk can be read back: /dev/full reads as endless zeros.
  auto log = [&] { return disk.mounted() ? s.log() : std::string(); };
  std::string level = "LOG_LEVEL=debug";  // a record for nearly every step
  ASSERT_TRUE(s.startAgent({"--headless"}, {"SSL_CERT_FILE=" + ca.caCert, level})) << log();
  if (disk.mounted()) {
    ASSERT_THAT(log(), HasSubstr("Starting Ombrix Desktop app")) << "the log works before the disk fills";
  }

  disk.Fill();
  if (disk.mounted()) {
    EXPECT_LT(disk.available(), 4096u);
  }
  std::string before = log();

  auto login = ombrix(s, {"auth", "login", "--yes"});
  ASSERT_EQ(login.status, 0) << login.err;
  auto connect = ombrix(s, {"connect", "web1"});
  ASSERT_EQ(connect.status, 0) << connect.err;
  int port = listeningPort(connect.out);
  ASSERT_NE(port, 0) << connect.out;
  for (int i = 0; i < 20; ++i) {
    auto get = runBounded(s, {"/usr/bin/curl", "-sS", "--max-time", "30", "http://127.0.0.1:" + std::to_string(port) + "/hello"});
    ASSERT_EQ(get.status, 0) << get.err;
    ASSERT_EQ(get.out, "hello");
  }
  auto whoami = ombrix(s, {"auth", "whoami"});
  EXPECT_EQ(whoami.status, 0) << whoami.err;
  expectAgentAnswers(s);
  if (disk.mounted()) {
    EXPECT_LT(log().size(), before.size() + 4096) << "the disk took more than it had";
  }

  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small disk: main.log pointed at /dev/full, which never frees";
  disk.Free();
  auto disconnect = ombrix(s, {"disconnect", "web1"});
  EXPECT_EQ(disconnect.status, 0) << disconnect.err;
  EXPECT_EQ(s.stopAgent(), 0);
  std::string after = log();
  EXPECT_THAT(after.substr(before.size()), HasSubstr("Disconnecting resource")) << "logging resumed";
  auto lines = parseLog(after);
  EXPECT_TRUE(lines.broken.empty()) << "a record cut short by the full disk: " << lines.broken.front();
}

}  // namespace
}  // namespace ombrix::fault
