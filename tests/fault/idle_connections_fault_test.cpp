// Thousands of connections that never speak, held against a proxy of the real agent: the agent
// keeps answering its socket and the user's own psql still gets a session.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "cli_programs.h"
#include "postgres_cluster.h"
#include "signed_in_agent.h"
#include "temp_home.h"
#include "test_ca.h"

namespace ombrix::fault {
namespace {

constexpr int kIdleConnections = 2000;
// The login the development control plane hands out (see cli_programs.cpp).
const std::pair<std::string, std::string> kDataStoreLogin{"ann", "dev-password"};

struct Sockets {
  std::vector<int> fds;
  ~Sockets() {
    for (int fd : fds) ::close(fd);
  }
};

TEST(IdleConnections, HeldAgainstAProxyTheyStarveNeitherTheAgentNorTheUser) {
  ::signal(SIGPIPE, SIG_IGN);
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_max < kIdleConnections + 200) GTEST_SKIP() << "descriptor limit too low for the test";
  // The agent starts with the usual soft limit and must raise it itself.
  rlimit usual = files;
  usual.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);

  testing::TempHome files_;
  auto ca = testing::TestCa::Create(files_.home() + "/ca");
  auto cluster = testing::PostgresCluster::Start(ca.serverCert, ca.serverKey, {kDataStoreLogin});
  ASSERT_TRUE(cluster) << cluster.error().text();
  load::SignedInAgent agent({load::connectorResource("pg1", "postgres", (*cluster)->bouncerPort("scram-sha-256"))},
                            ca.caCert);
  ASSERT_TRUE(agent.Start());
  auto port = agent.Connect("pg1");
  ASSERT_TRUE(port) << port.error().text();
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);

  Sockets idle;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(*port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < kIdleConnections; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    idle.fds.push_back(fd);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "connection " << i;
  }

  auto whoami = agent.session().ombrix({"auth", "whoami"});
  EXPECT_EQ(whoami.status, 0) << whoami.err;

  auto psql = e2e::runBounded({testing::psqlPath(), "-X", "-At", "-h", "127.0.0.1", "-p", std::to_string(*port),
                               "-U", "anyone", "-d", "mydb", "-c", "select 40 + 2"},
                              {"HOME=" + files_.home(), "PGCONNECT_TIMEOUT=20"}, 60);
  EXPECT_EQ(psql.status, 0) << psql.err;
  EXPECT_EQ(psql.out, "42\n");
  EXPECT_EQ(::kill(agent.pid(), 0), 0) << "the agent is gone";
}

}  // namespace
}  // namespace ombrix::fault
