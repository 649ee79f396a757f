// The control plane gone, silent, or answering garbage, between the agent and the development
// control plane: calls that need it fail within the agent's request timeout with the cause in
// the error, the agent stays up and answers, and its background workers log and try again
// until the control plane is back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "agent_client.h"
#include "bounded.h"
#include "cli_programs.h"
#include "control_plane_front.h"
#include "log_records.h"
#include "private_keyring.h"
#include "resources.h"

namespace ombrix::fault {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using Mode = ControlPlaneFront::Mode;

// The agent's limit on each control-plane call in these tests.
const std::string kTimeout = "2s";
// Well past that limit and short of the default one.
constexpr auto kNotTheTimeout = 8s;
// Far beyond any limit: a call still running then is hung.
constexpr auto kHangGuard = 30s;

// A way for the control plane to fail, and what every error then says (a regular expression).
struct Fault {
  Mode mode;
  std::string cause;
};
const std::vector<Fault> kFaults = {
    {Mode::Down, "Couldn't connect to server"},
    {Mode::Silent, "context deadline exceeded"},
    {Mode::NotAMessage, "unmarshal into .*: malformed protobuf"},
};

bool names(const std::string& error, const Fault& f) { return std::regex_search(error, std::regex(f.cause)); }

// Calls over the agent's socket that each need the control plane.
const std::vector<AgentCall>& callsNeedingTheControlPlane() {
  static const std::vector<AgentCall> calls = {
      {"GetCredentials", [](ipc::Ipc& a) { return outcome(a.GetCredentials()); }},
      {"CheckIfUserIsLoggedIn", [](ipc::Ipc& a) { return outcome(a.CheckIfUserIsLoggedIn()); }},
      {"ListResources", [](ipc::Ipc& a) { return outcome(a.ListResources({})); }},
      {"GetResource", [](ipc::Ipc& a) { return outcome(a.GetResource("pg1")); }},
      {"ConnectResource",
       [](ipc::Ipc& a) {
         ipc::ConnectResourceRequest req;
         req.ResourceName = req.ResourceDisplayName = "pg1";
         return outcome(a.ConnectResource(req));
       }},
      {"StartAuth", [](ipc::Ipc& a) { return outcome(a.StartAuth()); }},
  };
  return calls;
}

TEST(ControlPlaneFault, CallsFailWithinTheTimeoutWithTheCauseAndTheAgentStaysUp) {
  e2e::Session s(stateWith(resource("pg1", "postgres", 9)));
  ASSERT_FALSE(s.apiUrl().empty());
  ControlPlaneFront front(s.apiUrl());
  ASSERT_FALSE(front.url().empty());
  ASSERT_TRUE(s.startAgent({"--headless", "--timeout", kTimeout}, {"OMBRIX_API_URL=" + front.url()})) << s.log();
  auto login = ombrix(s, {"auth", "login", "--yes"});
  ASSERT_EQ(login.status, 0) << login.err << s.log();
  auto agent = dialAgent(s);
  ASSERT_TRUE(agent) << agent.error().text();

  auto cases = kFaults;
  cases.push_back({Mode::NotHttp, "Unsupported protocol"});
  // The signed-in calls keep their fixed text, and the log has the status.
  cases.push_back({Mode::HtmlError, "internal error|unavailable: HTTP status 502"});
  for (auto& c : cases) {
    SCOPED_TRACE(modeName(c.mode));
    front.set(c.mode);
    for (auto& call : callsNeedingTheControlPlane()) {
      SCOPED_TRACE(call.name);
      auto begin = std::chrono::steady_clock::now();
      auto answer = within(kHangGuard, [a = *agent, run = call.run]() mutable { return run(a); });
      ASSERT_TRUE(answer) << "no answer within " << kHangGuard.count() << " s";
      // Not the default limit (10 s) nor any other: the one the agent was started with.
      EXPECT_LT(std::chrono::steady_clock::now() - begin, kNotTheTimeout);
      ASSERT_FALSE(*answer) << "success reported without a control plane";
      EXPECT_THAT(answer->error().text(), ContainsRegex(c.cause));
    }
    auto st = ombrix(s, {"auth", "status"}, kHangGuard);
    EXPECT_EQ(st.status, 1);
    EXPECT_THAT(st.err, HasSubstr("Error checking if user is logged in: "));
    EXPECT_THAT(st.err, ContainsRegex(c.cause));
    expectAgentAnswers(s);
  }
  EXPECT_GT(front.refusedRequests(), 0);
  EXPECT_FALSE(withMessage(s.log(), "Status is not 200: 502").empty());

  front.set(Mode::Pass);
  auto creds = ombrix(s, {"auth", "credentials", "-o", "json"});
  EXPECT_EQ(creds.status, 0) << creds.err << s.log();
  EXPECT_EQ(creds.out, "{\"password\":\"dev-password\",\"username\":\"ann\"}\n");
  EXPECT_EQ(s.stopAgent(), 0);
}

// With an API key the agent asks the control plane who it is before it serves anything.
TEST(ControlPlaneFault, AgentWithAnApiKeyGivesUpStartingWithTheCause) {
  e2e::Session s;
  ASSERT_FALSE(s.apiUrl().empty());
  ControlPlaneFront front(s.apiUrl());
  for (auto& c : kFaults) {
    SCOPED_TRACE(modeName(c.mode));
    front.set(c.mode);
    auto agent = runBounded(s, {testing::buildDir() + "/ombrix", "agent", "--headless", "--timeout", kTimeout},
                            kHangGuard, {"OMBRIX_API_URL=" + front.url(), "OMBRIX_API_KEY=dev-api-key", "DISPLAY="});
    EXPECT_EQ(agent.status, 1) << "124: still starting after " << kHangGuard.count() << " s";
    EXPECT_THAT(agent.err, HasSubstr("Failed to get authenticated user. Please ensure your API key is valid. "));
    EXPECT_THAT(agent.err, ContainsRegex(c.cause));
  }
}

// The error text of each failed credentials round logged so far.
std::vector<std::string> failedRounds(const e2e::Session& s) {
  std::vector<std::string> out;
  for (auto& r : withMessage(s.log(), "Error in FetchAndStoreCredentials")) out.push_back(r.value("error", ""));
  return out;
}

// Waits for the next failed round and returns its error ("" when none came).
std::string nextFailedRound(const e2e::Session& s, std::size_t seen) {
  std::string error;
  testing::eventually(
      [&] {
        auto rounds = failedRounds(s);
        if (rounds.size() <= seen) return false;
        error = rounds[seen];
        return true;
      },
      60s);
  return error;
}

// Workers run at start and then long apart; a signed-in agent that starts while the control plane
// is away shows their retries. The sign-in lives in a Secret Service of the test's own.
TEST(ControlPlaneFault, WorkersLogAndRetryUntilTheControlPlaneIsBack) {
  e2e::Session s(stateWith(resource("pg1", "postgres", 9)));
  ASSERT_FALSE(s.apiUrl().empty());
  PrivateKeyring keyring(s.home(), s.home() + "/keyring");
  ASSERT_TRUE(keyring.Start());
  ControlPlaneFront front(s.apiUrl());
  std::vector<std::string> env{keyring.busEnv(), "OMBRIX_API_URL=" + front.url()};
  ASSERT_TRUE(s.startAgent({"--timeout", kTimeout}, env)) << s.log();
  auto login = ombrix(s, {"auth", "login", "--yes"});
  ASSERT_EQ(login.status, 0) << login.err << s.log();
  EXPECT_EQ(s.stopAgent(), 0);

  front.set(Mode::Down);
  ASSERT_TRUE(s.startAgent({"--timeout", kTimeout}, env)) << s.log();
  std::size_t seen = failedRounds(s).size();
  for (auto& step : kFaults) {
    SCOPED_TRACE(modeName(step.mode));
    std::size_t polls = withMessage(s.log(), "Failed to list MFA challenges").size();
    front.set(step.mode);
    // A round already under way may still end the previous way.
    std::string error;
    for (int i = 0; i < 2 && !names(error, step); ++i) error = nextFailedRound(s, seen++);
    EXPECT_THAT(error, ContainsRegex(step.cause)) << s.log();
    // The MFA poller, a worker of its own, fails its polls the same way and goes on.
    EXPECT_TRUE(testing::eventually(
        [&] {
          auto failed = withMessage(s.log(), "Failed to list MFA challenges");
          return std::any_of(failed.begin() + static_cast<std::ptrdiff_t>(std::min(polls, failed.size())), failed.end(),
                             [&](auto& r) { return names(r.value("error", ""), step); });
        },
        30s));
    expectAgentAnswers(s);
  }
  EXPECT_FALSE(withMessage(s.log(), "Could not recover even after retries").empty());

  std::size_t fetched = withMessage(s.log(), "Fetched credentials").size();
  front.set(Mode::Pass);
  EXPECT_TRUE(testing::eventually([&] { return withMessage(s.log(), "Fetched credentials").size() > fetched; }, 60s))
      << s.log();
  auto creds = ombrix(s, {"auth", "credentials", "-o", "json"});
  EXPECT_EQ(creds.status, 0) << creds.err;
  EXPECT_EQ(s.stopAgent(), 0);
}

}  // namespace
}  // namespace ombrix::fault
