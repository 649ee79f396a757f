// Start-up questions, status check-version, version and agent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/request_timeout.h"
#include "cli/fake_runtime.h"

namespace ombrix::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeAgent;
using testing::Harness;

// The fake agent holds a prepared answer per method and records the calls it gets, so calls shows
// both what was asked and in which order.
TEST(NewCli, AsksTheTwoQuestionsInOrder) {
  auto agent = std::make_shared<FakeAgent>();
  agent->answer("IsHeadless", true);
  agent->answer("IsUsingApiKey", true);
  Cli c = newCliWith(ipc::Ipc(agent), "ombrix", "0.5.5");
  EXPECT_THAT(agent->calls, ElementsAre("IsHeadless", "IsUsingApiKey"));
  EXPECT_TRUE(c.headlessAgent);
  EXPECT_TRUE(c.usingApiKey);
  EXPECT_EQ(c.service, "ombrix");
  EXPECT_EQ(c.version, "0.5.5");
}

// IsUsingApiKey has a true answer ready, yet usingApiKey must stay false: that shows the second
// question was not asked, and that a failure at the first leaves both flags false without failing
// newCliWith.
TEST(NewCli, AFailedHeadlessQuestionSkipsTheSecond) {
  auto agent = std::make_shared<FakeAgent>();
  agent->failWith("IsHeadless", "boom");
  agent->answer("IsUsingApiKey", true);
  Cli c = newCliWith(ipc::Ipc(agent), "ombrix", "0.5.5");
  EXPECT_THAT(agent->calls, ElementsAre("IsHeadless"));
  EXPECT_FALSE(c.headlessAgent);
  EXPECT_FALSE(c.usingApiKey);
}

// The sandbox flag matters only when an update exists: the two latest-version cases print the same
// line, the other two point to different ways of updating.
TEST(CheckVersion, TellsWhetherAnUpdateExists) {
  struct Case {
    bool available;
    bool sandboxed;
    std::string out;
  } cases[] = {
      {false, false, "Running the latest version.\n"},
      {false, true, "Running the latest version.\n"},
      {true, false, "New version available. Run `ombrix status install` to update.\n"},
      {true, true, "New version available. Please update the app through app store.\n"},
  };
  for (auto& c : cases) {
    Harness h;
    h.rt.isSandboxed = c.sandboxed;
    h.agent->answer("IsNewVersionAvailable", c.available);
    EXPECT_TRUE(h.run({"status", "check-version"}).status);
    EXPECT_EQ(h.out.str(), c.out);
    EXPECT_THAT(h.agent->commandCalls(), ElementsAre("IsNewVersionAvailable"));
  }
}

TEST(CheckVersion, AgentFailureIsReturned) {
  Harness h;
  h.agent->failWith("IsNewVersionAvailable", "boom");
  auto r = h.run({"status", "check-version"});
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "boom");
  EXPECT_EQ(h.out.str(), "");
}

// The third case gets two warnings: without an agent the version reads Unknown, which differs from
// 0.5.5 and so also counts as a mismatch. The connection warning comes first. The command still
// succeeds, because the warnings go to err and leave status and exitCode alone.
TEST(Version, PrintsBothVersionsAndWarnsOnMismatch) {
  struct Case {
    bool running;
    nlohmann::json agent;
    bool cliSandboxed;
    std::string out;
    std::string err;
  } cases[] = {
      {true, {{"Version", "0.5.5"}}, false, "CLI version: 0.5.5\nAgent version: 0.5.5\n", ""},
      {true, {{"Version", "0.6.0"}, {"IsSandboxed", true}}, true,
       "CLI version: 0.5.5 (sandboxed)\nAgent version: 0.6.0 (sandboxed)\n",
       "WARNING: Version mismatch between CLI (0.5.5) and agent (0.6.0). Please restart the Ombrix app.\n"},
      {false, nullptr, false, "CLI version: 0.5.5\nAgent version: Unknown\n",
       "WARNING: CLI cannot connect to the Ombrix app. Please make sure the Ombrix app is running.\n"
       "WARNING: Version mismatch between CLI (0.5.5) and agent (Unknown). Please restart the Ombrix app.\n"},
  };
  for (auto& c : cases) {
    Harness h;
    h.agentRunning = c.running;
    h.rt.isSandboxed = c.cliSandboxed;
    h.agent->answer("GetAgent", c.agent);
    auto r = h.run({"version"});
    EXPECT_TRUE(r.status);
    EXPECT_FALSE(r.exitCode);
    EXPECT_EQ(h.out.str(), c.out);
    EXPECT_EQ(h.err.str(), c.err);
  }
}

// The flag is accepted as two words or with an equals sign, and 1m30s adds up to 60 + 30 = 90
// seconds.
TEST(AgentCommand, SetsTheRequestTimeoutThenRunsTheAgent) {
  struct Case {
    std::vector<std::string> words;
    std::chrono::milliseconds timeout;
    bool headless;
  } cases[] = {
      {{"agent"}, 10s, false},
      {{"agent", "--timeout", "30s"}, 30s, false},
      {{"agent", "--headless", "--timeout=1m30s"}, 90s, true},
  };
  for (auto& c : cases) {
    Harness h;
    h.agentRunning = false;
    // The timeout is shared by the whole process, so the value set by one case would otherwise
    // still be there for the next.
    SetRequestTimeout(kDefaultRequestTimeout);
    EXPECT_TRUE(h.run(c.words).status);
    EXPECT_EQ(RequestTimeout(), c.timeout);
    // agentHeadless must hold exactly one entry, so this checks that the agent was started once as
    // well as its mode.
    EXPECT_THAT(h.agentHeadless, ElementsAre(c.headless));
    EXPECT_EQ(h.err.str(), "");
  }
}

// The starter's own error text has to come back unchanged, and no command call goes to the agent
// on the way.
TEST(AgentCommand, TheAgentsFailureIsTheCommandsFailure) {
  Harness h;
  h.agentResult = fail("another Ombrix Desktop agent instance is already running");
  auto r = h.run({"agent"});
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "another Ombrix Desktop agent instance is already running");
  EXPECT_THAT(h.agent->commandCalls(), IsEmpty());
}

}  // namespace
}  // namespace ombrix::cli
