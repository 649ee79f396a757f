// 20 clients making 1,000 calls each over the agent's local socket at once: every answer is
// the one its own call asked for, none lost, and the agent back to its idle threads,
// descriptors and memory afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "footprint.h"
#include "ipc/ipc_client.h"
#include "ipc/rpc_client.h"
#include "signed_in_agent.h"
#include "tally.h"
#include "temp_home.h"
#include "test_ca.h"

namespace ombrix::load {
namespace {

using namespace std::chrono_literals;

constexpr int kClients = 20;
constexpr int kCallsEach = 1000;

// Four calls in turn: a secret of this client's own written, then read back (another client's
// answer would show), the agent's version and the signed-in user's email.
void callLoop(const std::string& socket, int client, const ipc::Agent& agentInfo, Tally& tally) {
  auto rpc = ipc::DialRPCContext(socket);
  if (!rpc) {
    tally.fail("client " + std::to_string(client) + ": dial: " + rpc.error().text());
    return;
  }
  ipc::Ipc ipc(std::shared_ptr<ipc::Caller>(std::move(*rpc)));
  const std::string key = "load-client-" + std::to_string(client);
  std::string expected;
  for (int call = 0; call < kCallsEach; ++call) {
    std::string wrong;
    switch (call % 4) {
      case 0: {
        expected = "value-" + std::to_string(client) + "-" + std::to_string(call);
        if (auto st = ipc.SetSecret(key, expected); !st) wrong = "SetSecret: " + st.error().text();
        break;
      }
      case 1: {
        auto v = ipc.GetSecret(key);
        if (!v || *v != expected) wrong = "GetSecret: " + (v ? *v : v.error().text());
        break;
      }
      case 2: {
        auto a = ipc.GetAgent();
        if (!a || a->Version != agentInfo.Version || a->IsSandboxed)
          wrong = "GetAgent: " + (a ? a->Version : a.error().text());
        break;
      }
      default: {
        auto e = ipc.GetEmail();
        if (!e || e->Email != "ann@example.com") wrong = "GetEmail: " + (e ? e->Email : e.error().text());
      }
    }
    if (wrong.empty())
      tally.ok();
    else
      tally.fail("client " + std::to_string(client) + " call " + std::to_string(call) + ": " + wrong);
  }
  if (auto st = ipc.DeleteSecret(key); !st)
    tally.fail("client " + std::to_string(client) + ": DeleteSecret: " + st.error().text());
}

TEST(IpcLoad, TwentyClientsThousandCallsEach) {
  testing::TempHome files;
  auto ca = testing::TestCa::Create(files.home() + "/ca");
  SignedInAgent agent({}, ca.caCert);
  auto started = agent.Start();
  ASSERT_TRUE(started) << started.error().text();
  pid_t pid = agent.pid();
  ASSERT_GT(pid, 0);

  ipc::Agent agentInfo;
  {
    // Warm-up over a few connections, like the commands run before the load.
    for (int i = 0; i < 3; ++i) {
      auto rpc = ipc::DialRPCContext(agent.socketPath());
      ASSERT_TRUE(rpc) << rpc.error().text();
      auto a = ipc::Ipc(std::shared_ptr<ipc::Caller>(std::move(*rpc))).GetAgent();
      ASSERT_TRUE(a) << a.error().text();
      agentInfo = *a;
    }
    ASSERT_FALSE(agentInfo.Version.empty());
  }
  Footprint idle = idleFootprint(pid);

  Tally tally;
  auto begin = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> clients;
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back([&, c] { callLoop(agent.socketPath(), c, agentInfo, tally); });
  }
  auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);

  Footprint after = settledFootprint(pid, idle, 30s, 3s);
  std::printf(
      "ipc load: %d clients x %d calls, %ld answered correctly, %ld wrong or missing, %lld ms\n"
      "agent idle: %s\nagent after: %s\n",
      kClients, kCallsEach, tally.oks(), tally.failures(), static_cast<long long>(ran.count()), idle.text().c_str(),
      after.text().c_str());

  EXPECT_EQ(tally.oks(), kClients * kCallsEach);
  EXPECT_EQ(tally.failures(), 0) << ::testing::PrintToString(tally.firstFailures());
  expectBackToIdle(idle, after);
}

}  // namespace
}  // namespace ombrix::load
