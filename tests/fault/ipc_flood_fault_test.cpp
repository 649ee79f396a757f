// Another process of the user's holds 2,000 connections to the agent's socket that never finish
// their handshake, some of them sending one more byte every second. The agent keeps that
// process to its share and the user's own command still gets its answer, within the
// descriptors of a desktop session.
#include <sys/resource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_client.h"
#include "bounded.h"
#include "cli_programs.h"
#include "connection_flood.h"
#include "log_records.h"

namespace ombrix::fault {
namespace {

using ::testing::HasSubstr;

constexpr int kConnections = 2000;
// The soft descriptor limit of a desktop session; this machine's is higher.
constexpr rlim_t kDesktopFiles = 1024;

TEST(IpcFloodFault, HeldAndHalfSentConnectionsLeaveRoomForTheUsersCommands) {
  e2e::Session s;
  ASSERT_FALSE(s.apiUrl().empty());
  ASSERT_TRUE(s.startAgent({"--headless"})) << s.log();
  auto login = ombrix(s, {"auth", "login", "--yes"});
  ASSERT_EQ(login.status, 0) << login.err << s.log();
  rlimit files{};
  ASSERT_EQ(::prlimit(s.agentPid(), RLIMIT_NOFILE, nullptr, &files), 0);
  files.rlim_cur = std::min(files.rlim_max, kDesktopFiles);
  ASSERT_EQ(::prlimit(s.agentPid(), RLIMIT_NOFILE, &files, nullptr), 0);

  ConnectionFlood flood(s.runtime() + "/OmbrixDesktopApp", kConnections, "CONNECT /_ombrix_/rpc HTTP/1.0\nX-Slow: ");
  ASSERT_TRUE(flood.ready());
  EXPECT_GT(flood.opened(), 0);

  auto whoami = ombrix(s, {"auth", "whoami"}, 30s);
  EXPECT_EQ(whoami.status, 0) << whoami.err << s.log();
  EXPECT_THAT(whoami.out, HasSubstr("Email: ann@example.com"));
  expectAgentAnswers(s);
  EXPECT_FALSE(withMessage(s.log(), "Refused IPC connection: too many connections from one process").empty());
}

}  // namespace
}  // namespace ombrix::fault
