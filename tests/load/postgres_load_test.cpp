// 200 psql sessions held at once through one PostgreSQL proxy of the real agent for a minute,
// to PgBouncer (the Connector) and PostgreSQL: every answer checked, and the agent back to
// its idle threads, descriptors and memory afterwards.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "footprint.h"
#include "piped_program.h"
#include "postgres_cluster.h"
#include "signed_in_agent.h"
#include "tally.h"
#include "temp_home.h"
#include "test_ca.h"

namespace ombrix::load {
namespace {

using namespace std::chrono_literals;
using testing::PostgresCluster;

constexpr int kSessions = 200;
constexpr auto kLoadTime = 60s;
// A silent proxy fails the session instead of hanging the test.
constexpr auto kAnswerWait = 60s;

// The login the development control plane hands out (see cli_programs.cpp).
const std::pair<std::string, std::string> kDataStoreLogin{"ann", "dev-password"};

std::string md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  std::size_t len = 0;
  EVP_Q_digest(nullptr, "MD5", nullptr, text.data(), text.size(), digest, &len);
  std::string hex;
  char byte[3];
  for (std::size_t i = 0; i < len; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

class PostgresLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // a psql that died is seen as a failed write
    ca = testing::TestCa::Create(files.home() + "/ca");
    auto c = PostgresCluster::Start(ca.serverCert, ca.serverKey, {kDataStoreLogin});
    ASSERT_TRUE(c) << c.error().text();
    cluster = std::move(*c);
    agent = std::make_unique<SignedInAgent>(
        std::vector<std::string>{connectorResource("pg1", "postgres", cluster->bouncerPort("scram-sha-256"))},
        ca.caCert);
    auto started = agent->Start();
    ASSERT_TRUE(started) << started.error().text();
    auto port = agent->Connect("pg1");
    ASSERT_TRUE(port) << port.error().text();
    proxyPort = *port;
  }

  std::unique_ptr<PipedProgram> psql(int session) {
    return std::make_unique<PipedProgram>(
        std::vector<std::string>{testing::psqlPath(), "-X", "-At", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                                 std::to_string(proxyPort), "-U", "anyone", "-d", "mydb"},
        std::vector<std::string>{"HOME=" + files.home(), "PGCONNECT_TIMEOUT=30"},
        files.home() + "/psql-" + std::to_string(session) + ".err");
  }

  // One query and its answer; false (with the reason in tally) on anything unexpected.
  bool roundTrip(PipedProgram& p, int session, long n, Tally& tally) {
    std::string key = std::to_string(n);
    if (!p.Write("select " + key + ", md5('" + key + "');\n")) {
      tally.fail("session " + std::to_string(session) + ": psql stopped reading");
      return false;
    }
    auto line = p.ReadLine(kAnswerWait);
    if (!line || *line != key + "|" + md5Hex(key)) {
      tally.fail("session " + std::to_string(session) + ": query " + key + " answered " +
                 (line ? "'" + *line + "'" : "nothing") +
                 "; psql: " + testing::readFile(files.home() + "/psql-" + std::to_string(session) + ".err"));
      return false;
    }
    tally.ok();
    return true;
  }

  struct Round {
    int opened = 0;
    long serverSessions = -1;  // what PostgreSQL counted while all were open
    Footprint held;            // the agent while all were open
    std::chrono::seconds ran{0};
  };

  // kSessions psql sessions for loadTime once all are open, each a loop of checked queries.
  Round load(std::chrono::seconds loadTime, Tally& tally) {
    std::atomic<int> opened{0};
    std::atomic<long> serverSessions{-1};
    Footprint held;
    // Every session answers once before the clock starts: then all 200 are open together, which
    // PostgreSQL itself is asked to confirm.
    auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point deadline;
    std::barrier allOpen(kSessions, [&]() noexcept {
      auto n = cluster->Superuser("select count(*) from pg_stat_activity where usename = 'ann'");
      serverSessions = n ? std::stol(*n) : -1;
      held = readFootprint(agent->pid());
      deadline = std::chrono::steady_clock::now() + loadTime;
    });
    std::vector<std::jthread> sessions;
    for (int s = 0; s < kSessions; ++s) {
      sessions.emplace_back([&, s] {
        auto p = psql(s);
        long n = static_cast<long>(s) * 1000000;
        bool ok = p->started() && roundTrip(*p, s, n++, tally);
        if (ok) ++opened;
        allOpen.arrive_and_wait();
        while (ok && std::chrono::steady_clock::now() < deadline) ok = roundTrip(*p, s, n++, tally);
        int exit = p->Finish(60s);
        if (ok && exit != 0) tally.fail("session " + std::to_string(s) + ": psql exited with " + std::to_string(exit));
      });
    }
    sessions.clear();
    return {opened.load(), serverSessions.load(), held,
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)};
  }

  testing::TempHome files;
  testing::TestCa ca;
  std::unique_ptr<PostgresCluster> cluster;
  std::unique_ptr<SignedInAgent> agent;
  int proxyPort = 0;
};

TEST_F(PostgresLoad, TwoHundredSessionsForAMinuteThroughOneProxy) {
  pid_t pid = agent->pid();
  ASSERT_GT(pid, 0);
  // Warm-up: what the proxy sets up once (TLS context, device signing, log file) is not growth.
  {
    Tally warm;
    for (int i = 0; i < 5; ++i) {
      auto p = psql(-1);
      ASSERT_TRUE(roundTrip(*p, -1, i, warm)) << warm.firstFailures().front();
      EXPECT_EQ(p->Finish(30s), 0);
    }
  }
  Footprint rest = idleFootprint(pid);
  // Nor is the allocator's high-water mark for all sessions open at once: a short round
  // raises it, and what the minute adds on top of that is growth.
  {
    Tally warm;
    load(2s, warm);
    ASSERT_EQ(warm.failures(), 0) << ::testing::PrintToString(warm.firstFailures());
  }
  Footprint idle = settledFootprint(pid, rest, 30s, 2s);

  Tally tally;
  auto round = load(kLoadTime, tally);
  Footprint after = settledFootprint(pid, idle, 30s, 5s);
  std::printf(
      "postgres load: %d of %d sessions held at once (PostgreSQL saw %ld), %ld queries, %ld failed sessions, "
      "%lld s\nagent at rest: %s\nagent idle after warm-up: %s\nagent with all sessions open: %s\nagent after: %s\n",
      round.opened, kSessions, round.serverSessions, tally.oks(), tally.failures(),
      static_cast<long long>(round.ran.count()), rest.text().c_str(), idle.text().c_str(), round.held.text().c_str(),
      after.text().c_str());
  RecordProperty("rss_kb_with_all_sessions", std::to_string(round.held.rssKb));
  RecordProperty("queries", std::to_string(tally.oks()));

  EXPECT_EQ(round.opened, kSessions);
  // Sessions are coroutines on the event loops: no thread per session. The agent's own short
  // tasks (a refresh, a call) may hold a thread or two meanwhile.
  EXPECT_LE(round.held.threads, idle.threads + 2) << round.held.text();
  EXPECT_GE(round.serverSessions, kSessions);
  EXPECT_EQ(tally.failures(), 0) << ::testing::PrintToString(tally.firstFailures());
  EXPECT_GT(tally.oks(), kSessions * 2);
  expectBackToIdle(idle, after);
}

}  // namespace
}  // namespace ombrix::load
