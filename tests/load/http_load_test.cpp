// 100 keep-alive clients (wrk) through the HTTP proxy of the real agent to an HTTPS service
// behind the Connector: every answer checked against what the service saw, no socket errors,
// and the agent back to its idle threads, descriptors and memory afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include "artifacts.h"
#include "core/process.h"
#include "echo_service.h"
#include "footprint.h"
#include "signed_in_agent.h"
#include "temp_home.h"
#include "test_ca.h"

namespace ombrix::load {
namespace {

using namespace std::chrono_literals;

constexpr int kClients = 100;
constexpr const char* kLoadTime = "20s";

class HttpLoad : public ::testing::Test {
 protected:
  // The order matters: the certificates come first because the service presents them and the agent
  // is given their CA, then the service, whose port goes into the agent's resource list, and
  // Connect last, since it yields the proxy's port. A failed assertion here keeps the test body
  // from running.
  void SetUp() override {
    ca = testing::TestCa::Create(files.home() + "/ca");
    auto s = EchoService::Start(files.home() + "/service", ca.serverCert, ca.serverKey, "dev-password");
    ASSERT_TRUE(s) << s.error().text();
    service = std::move(*s);
    agent = std::make_unique<SignedInAgent>(
        std::vector<std::string>{connectorResource("web1", "http", service->port())}, ca.caCert);
    auto started = agent->Start();
    ASSERT_TRUE(started) << started.error().text();
    auto port = agent->Connect("web1");
    ASSERT_TRUE(port) << port.error().text();
    proxy = "http://127.0.0.1:" + std::to_string(*port);
  }

  // A command that could not be run records a test failure and yields a default Outcome, so the
  // caller always has one to inspect.
  process::Outcome run(const std::vector<std::string>& argv) {
    process::Options o;
    o.env = files.env();
    o.captureStderr = true;
    auto r = process::run(argv, o);
    EXPECT_TRUE(r) << r.error().text();
    if (r) testing::artifacts::keepCommandOutput(argv, r->out, r->err);
    return r.value_or(process::Outcome{});
  }

  // Members are destroyed in reverse order: the agent goes before the service it forwards to, and
  // both before the home their files were placed in.
  testing::TempHome files;
  testing::TestCa ca;
  std::unique_ptr<EchoService> service;
  std::unique_ptr<SignedInAgent> agent;
  std::string proxy;
};

TEST_F(HttpLoad, HundredKeepAliveClientsGetTheirOwnAnswers) {
  pid_t pid = agent->pid();
  ASSERT_GT(pid, 0);
  // Warm-up, and what the service sees of one request: the user and password the proxy adds.
  for (int i = 0; i < 5; ++i) {
    auto r = run({"curl", "-sS", proxy + "/warm/" + std::to_string(i)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "path=/warm/" + std::to_string(i) + " user=ann password_ok=yes host=127.0.0.1\n");
  }
  // A second of the same load first: it reaches every event loop, whose thread stacks and
  // per-thread buffers then count as idle, on a machine of many cores too. What the long run
  // leaves on top of that grows with its requests.
  auto wrkRun = [&](const char* duration) {
    return run({"wrk", "-t2", "-c" + std::to_string(kClients), std::string("-d") + duration, "--timeout", "30s",
                "-s", OMBRIX_LOAD_WRK_SCRIPT, proxy + "/"});
  };
  auto warm = wrkRun("1s");
  ASSERT_EQ(warm.exitCode, 0) << warm.out << warm.err;
  Footprint idle = idleFootprint(pid);

  auto started = std::chrono::steady_clock::now();
  auto wrk = wrkRun(kLoadTime);
  auto ran = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  ASSERT_EQ(wrk.exitCode, 0) << wrk.out << wrk.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(wrk.out, m,
                                std::regex("checked ([0-9]+) unexpected ([0-9]+) duplicate ([0-9]+) errors ([0-9]+) "
                                           "([0-9]+) ([0-9]+) ([0-9]+) ([0-9]+)\n")))
      << wrk.out;
  long checked = std::stol(m[1]), unexpected = std::stol(m[2]), duplicate = std::stol(m[3]);
  std::string errors = std::string(m[4]) + " connect, " + std::string(m[5]) + " read, " + std::string(m[6]) +
                       " write, " + std::string(m[7]) + " non-2xx, " + std::string(m[8]) + " timeout";

  Footprint after = settledFootprint(pid, idle, 30s, 5s);
  std::printf(
      "http load: %d keep-alive clients, %ld answers checked, %ld unexpected, %ld duplicate, errors: %s; "
      "%lld s\nagent idle: %s\nagent after: %s\n%s",
      kClients, checked, unexpected, duplicate, errors.c_str(), static_cast<long long>(ran.count()),
      idle.text().c_str(), after.text().c_str(), wrk.out.c_str());
  RecordProperty("requests", std::to_string(checked));

  EXPECT_GT(checked, kClients * 10);
  EXPECT_EQ(unexpected, 0) << wrk.out;
  EXPECT_EQ(duplicate, 0);
  EXPECT_EQ(errors, "0 connect, 0 read, 0 write, 0 non-2xx, 0 timeout");
  expectBackToIdle(idle, after);
}

}  // namespace
}  // namespace ombrix::load
