// A Connector that dies under a session: the PostgreSQL proxy in front of PgBouncer, and the
// HTTP proxy in front of a service, each killed with SIGKILL in the middle of its work. The
// session in flight ends with an error, the proxy keeps listening, and once the Connector is
// back the next session works.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "agent_client.h"
#include "bounded.h"
#include "child_process.h"
#include "cli_programs.h"
#include "postgres_cluster.h"
#include "resources.h"
#include "temp_home.h"
#include "test_ca.h"

namespace ombrix::fault {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using testing::PostgresCluster;

const std::string kPsqlSession = "select pg_sleep(120)";

std::vector<std::string> psqlArgv(int port, const std::string& sql) {
  return {testing::psqlPath(), "-X", "-At", "-v", "ON_ERROR_STOP=1",
          "host=127.0.0.1 port=" + std::to_string(port) + " user=anyone dbname=mydb connect_timeout=10", "-c", sql};
}

TEST(ConnectorFault, PostgresSessionEndsWhenPgBouncerDiesAndTheNextOneWorksOnceItIsBack) {
  testing::TempHome scratch;
  testing::TestCa ca = testing::TestCa::Create(scratch.home() + "/ca");
  // The control plane hands out "ann" / "dev-password" as the data-store credentials.
  auto cluster = PostgresCluster::Start(ca.serverCert, ca.serverKey, {{"ann", "dev-password"}});
  ASSERT_TRUE(cluster) << cluster.error().text();
  const std::string bouncer = "scram-sha-256";
  e2e::Session session(stateWith(resource("pg1", "postgres", (*cluster)->bouncerPort(bouncer))));
  int port = connectedPort(session, ca.caCert, "pg1");
  ASSERT_NE(port, 0) << session.log();

  auto first = runBounded(session, psqlArgv(port, "select current_user"));
  ASSERT_EQ(first.status, 0) << first.err << session.log();
  EXPECT_EQ(first.out, "ann\n");

  // A session in the middle of its work when the Connector dies.
  testing::ChildProcess busy(psqlArgv(port, kPsqlSession), session.env(), session.home());
  ASSERT_TRUE(testing::eventually(
      [&] {
        auto r = (*cluster)->Superuser("select count(*) from pg_stat_activity where query = '" + kPsqlSession + "'");
        return r && *r == "1";
      },
      30s))
      << busy.err();
  ASSERT_TRUE((*cluster)->KillBouncer(bouncer));
  auto ended = busy.wait(30s);
  ASSERT_TRUE(ended) << "the session outlived its Connector";
  EXPECT_NE(*ended, 0);
  EXPECT_THAT(busy.err(), HasSubstr("server closed the connection unexpectedly"));
  expectAgentAnswers(session);

  // While it is gone, a new session is told so and the proxy stays.
  auto refused = runBounded(session, psqlArgv(port, "select 1"));
  EXPECT_NE(refused.status, 0);
  EXPECT_THAT(refused.err, HasSubstr("Failed to connect with remote server"));
  expectAgentAnswers(session);

  ASSERT_TRUE((*cluster)->RestartBouncer(bouncer));
  auto back = runBounded(session, psqlArgv(port, "select current_user || ' ' || current_database()"));
  EXPECT_EQ(back.status, 0) << back.err << session.log();
  EXPECT_EQ(back.out, "ann mydb@pg1\n");
  EXPECT_EQ(session.stopAgent(), 0);
}

// The HTTP service behind the Connector address, as a process of its own.
std::unique_ptr<testing::ChildProcess> startService(int port, const testing::TestCa& ca, const std::string& dir) {
  auto service = std::make_unique<testing::ChildProcess>(
      std::vector<std::string>{testing::buildDir() + "/ombrix-fault-http-service", std::to_string(port), ca.serverCert,
                               ca.serverKey},
      std::vector<std::string>{}, dir);
  testing::eventually([&] { return service->out().starts_with("ready\n") || !processAlive(service->pid()); }, 20s);
  return service;
}

std::vector<std::string> curlArgv(int port, const std::string& path) {
  return {"/usr/bin/curl", "-sS", "--max-time", "60", "-o", "/dev/null", "-w", "%{http_code}",
          "http://127.0.0.1:" + std::to_string(port) + path};
}

TEST(ConnectorFault, HttpRequestInFlightFailsWhenTheServiceDiesAndTheNextWorksOnceItIsBack) {
  int servicePort = testing::freeLoopbackPort();
  e2e::Session s(stateWith(resource("web1", "http", servicePort)));
  testing::TestCa ca = testing::TestCa::Create(s.home() + "/ca");
  auto service = startService(servicePort, ca, s.home());
  ASSERT_THAT(service->out(), HasSubstr("ready")) << service->err();
  int port = connectedPort(s, ca.caCert, "web1");
  ASSERT_NE(port, 0) << s.log();

  auto first = runBounded(s, curlArgv(port, "/hello"));
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "200");

  // A request the service received and had not answered when it died.
  testing::ChildProcess inFlight(curlArgv(port, "/hang"), s.env(), s.home());
  ASSERT_TRUE(testing::eventually([&] { return service->out().find("seen /hang\n") != std::string::npos; }, 30s));
  service->signal(SIGKILL);
  service->wait(10s);
  auto ended = inFlight.wait(30s);
  ASSERT_TRUE(ended) << "the request outlived the service";
  // Either an error reply or the connection closed without one (curl: empty reply, receive error).
  if (*ended == 0) {
    EXPECT_EQ(inFlight.out(), "502");
  } else {
    EXPECT_THAT(*ended, AnyOf(52, 56)) << inFlight.err();
  }
  expectAgentAnswers(s);

  auto down = runBounded(s, curlArgv(port, "/hello"));
  EXPECT_EQ(down.status, 0) << down.err;
  EXPECT_EQ(down.out, "502") << "the proxy answers for the service that is gone";

  service = startService(servicePort, ca, s.home());
  ASSERT_THAT(service->out(), HasSubstr("ready")) << service->err();
  auto back = runBounded(s, curlArgv(port, "/hello"));
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, "200");
  expectAgentAnswers(s);
  EXPECT_EQ(s.stopAgent(), 0);
}

}  // namespace
}  // namespace ombrix::fault
