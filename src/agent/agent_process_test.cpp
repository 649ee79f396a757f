// The agent as a process: single instance, signals, API-key start-up, signed-out workers.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "child_process.h"
#include "devplane/server.h"
#include "ipc/ipc_client.h"
#include "temp_home.h"

namespace ombrix::agent {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::eventually;

// Runs the built ombrix program as a child against a control plane and a temporary home made
// afresh for each test, then judges it by its exit status, error output, log file and socket.
class AgentProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dp = devplane::Server::Start({}, {});
    ASSERT_TRUE(dp);
    plane = std::move(*dp);
  }

  // The extra entries go last, so a test's OMBRIX_API_KEY=not-a-key comes after the empty default,
  // which getApiClient takes as no key.
  std::vector<std::string> env(std::vector<std::string> extra = {}) {
    auto e = home.env();
    e.push_back("OMBRIX_API_URL=" + plane->baseUrl());
    e.push_back("X_OMBRIX_ENV=dev");
    e.push_back("X_OMBRIX_APP_MODE=agent");
    e.push_back("LOG_LEVEL=debug");
    e.push_back("OMBRIX_API_KEY=");
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }
  std::unique_ptr<ChildProcess> start(std::vector<std::string> extra = {}) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{testing::buildDir() + "/ombrix"}, env(extra),
                                          home.home());
  }
  std::string logFile() { return testing::readFile(home.home() + "/AppData/Local/Ombrix/Logs/main.log"); }
  // Looks only for the socket's file; serving() asks whether an agent really answers.
  bool socketReady() { return std::filesystem::exists(home.runtime() + "/OmbrixDesktopApp"); }
  // The agent answers on its socket.
  bool serving() {
    home.apply();
    return ipc::Ipc::New(false).IsAvailable();
  }

  testing::TempHome home;
  std::unique_ptr<devplane::Server> plane;
};

TEST_F(AgentProcess, ServesOneInstanceAndEndsCleanlyOnSignals) {
  // Both signals share one home, so the second round also shows that an agent can start again
  // where the first one ended.
  for (int sig : {SIGTERM, SIGINT}) {
    auto agent = start();
    ASSERT_TRUE(eventually([&] { return serving(); }, 10s)) << agent->err();
    auto client = ipc::Ipc::New(false);
    ASSERT_TRUE(client.IsAvailable());
    auto info = client.GetAgent();
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->Version, "0.5.5");
    // value_or(true) makes a failed call fail the check too, not just an agent that reports itself
    // headless.
    EXPECT_FALSE(client.IsHeadless().value_or(true));

    // It runs in the same home as the first agent, so service::Server::New fails and Start ends
    // the process with status 1. Both write to the same log file.
    auto second = start();
    EXPECT_EQ(second->wait(10s), 1);
    EXPECT_NE(logFile().find("another Ombrix Desktop agent instance is already running"), std::string::npos);
    EXPECT_NE(logFile().find("Error starting RPC server"), std::string::npos);
    EXPECT_TRUE(client.GetAgent());  // the first is unaffected

    agent->signal(sig);
    EXPECT_EQ(agent->wait(10s), 0) << sig;
    EXPECT_NE(logFile().find("Received signal, exiting"), std::string::npos);
    // Without this, the SIGINT round would find the texts left by the SIGTERM round and pass
    // without proving anything.
    std::filesystem::remove(home.home() + "/AppData/Local/Ombrix/Logs/main.log");
  }
}

// Without a key or a sign-in the agent must still serve, while its workers fail their rounds and
// keep running.
TEST_F(AgentProcess, SignedOutWorkersRetryAndThePollerWaits) {
  auto agent = start();
  ASSERT_TRUE(eventually([&] { return serving(); }, 10s));
  // The lines come from separate threads in no fixed order, so each is waited for on its own, up
  // to 5 s.
  for (auto line : {"Starting credentials fetcher", "Starting device trust private key fetcher",
                    "Starting SSH key fetcher", "Starting aws credentials fetcher", "Starting MFA challenge poller",
                    "Could not recover even after retries", "user not logged in -- pollMFAChallenges"})
    EXPECT_TRUE(eventually([&] { return logFile().find(line) != std::string::npos; }, 5s)) << line;
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(10s), 0);
}

TEST_F(AgentProcess, RejectedApiKeyEndsBeforeAnyWorker) {
  auto agent = start({"OMBRIX_API_KEY=not-a-key"});
  EXPECT_EQ(agent->wait(10s), 1);
  // getApiClient writes this to standard error itself, before it returns the failure.
  EXPECT_NE(agent->err().find("Failed to get authenticated user. Please ensure your API key is valid. "),
            std::string::npos)
      << agent->err();
  EXPECT_NE(logFile().find("Error starting GUI"), std::string::npos);
  // The process has already ended, so nothing can still be written and a missing line really means
  // that no worker started.
  EXPECT_EQ(logFile().find("Starting credentials fetcher"), std::string::npos);
  EXPECT_FALSE(socketReady());
}

}  // namespace
}  // namespace ombrix::agent
