// s3 and ssh with the real clients and real servers on loopback: the AWS CLI against an S3
// server of ours (s3rver with a SigV4 check in front), and the SSH client against sshd.
#include <pwd.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "api/network_probe.h"
#include "child_process.h"
#include "cli_programs.h"
#include "clientconfig_e2e_cert.h"
#include "core/process.h"

namespace ombrix::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The pattern's first group once it shows in a file ("" when it does not within a minute).
std::string awaitOutput(const std::string& file, const std::string& pattern) {
  std::smatch m;
  std::string text;
  testing::eventually([&] { return std::regex_search(text = testing::readFile(file), m, std::regex(pattern)); }, 60s);
  return m.empty() ? "" : m[1].str();
}

std::vector<nlohmann::json> jsonLines(const std::string& file) {
  std::vector<nlohmann::json> out;
  std::istringstream in(testing::readFile(file));
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

TEST(CloudPeersE2e, AwsCliListsTheBucketThroughTheConnectorWithTheUsersCredentials) {
  const std::string node = process::which("node").value_or("");
  const std::string nodeDir = OMBRIX_E2E_NODE_DIR;
  if (!std::filesystem::exists("/usr/bin/aws")) GTEST_SKIP() << "the AWS CLI is not installed (./run deps)";
  if (node.empty() || !std::filesystem::exists(nodeDir + "/node_modules/s3rver"))
    GTEST_SKIP() << "s3rver is not installed (npm ci in tests/e2e/node)";

  // The Connector's S3 listener: HTTPS with a certificate of a test CA the AWS CLI is told to
  // trust.
  testing::TempHome server;
  auto cert = IssueHostCertificate(server.home() + "/tls", {});
  std::string out = server.home() + "/s3.out";
  Background s3({node, nodeDir + "/s3_server.js", server.home(), cert.cert, cert.key, cert.caCert, "dev-password",
                 "bucket-a", "reports/q1.csv=first quarter", "notes with spaces.txt=hello"},
                server.env(), out);
  std::string port = awaitOutput(out, "listening on https://127\\.0\\.0\\.1:([0-9]+)\n");
  ASSERT_FALSE(port.empty()) << testing::readFile(out);

  Session s(R"(
s3_accesses:
  - {bucket: bucket-a, account_id: "123456789012", account_name: dev-account, connector_id: con-a,
     connector_name: connector-a, connector_hostname: 127.0.0.1, connector_port: )" +
            port + "}\n");
  ASSERT_FALSE(s.apiUrl().empty());
  ASSERT_TRUE(s.startAgent({"--headless"})) << s.log();
  ASSERT_EQ(s.ombrix({"auth", "login", "--yes"}).status, 0) << s.log();
  // Only loopback: no instance metadata lookups for a region.
  for (auto e : {"AWS_CA_BUNDLE=" + cert.caCert, std::string("AWS_DEFAULT_REGION=us-east-1"),
                 std::string("AWS_EC2_METADATA_DISABLED=true"), std::string("AWS_CONFIG_FILE=") + s.home() + "/none",
                 std::string("NO_PROXY=127.0.0.1")})
    s.setCommandEnv(e);

  auto bucket = s.ombrix({"s3", "ls", "s3://bucket-a"});
  EXPECT_EQ(bucket.status, 0) << bucket.err << s.log();
  EXPECT_THAT(bucket.out, HasSubstr("PRE reports/\n"));
  EXPECT_THAT(bucket.out, HasSubstr("notes with spaces.txt\n"));
  EXPECT_EQ(bucket.err, "");

  // One argument with spaces stays one argument.
  auto object = s.ombrix({"s3", "ls", "s3://bucket-a/notes with spaces.txt"});
  EXPECT_EQ(object.status, 0) << object.err;
  EXPECT_THAT(object.out, HasSubstr("          5 notes with spaces.txt\n"));

  auto copy = s.ombrix({"s3", "cp", "s3://bucket-a/reports/q1.csv", "-"});
  EXPECT_EQ(copy.out, "first quarter");

  // The account path: the AWS CLI's own bucket listing through the account's Connector.
  auto account = s.ombrix({"s3", "--account-id", "123456789012", "ls"});
  EXPECT_EQ(account.status, 0) << account.err;
  EXPECT_THAT(account.out, HasSubstr(" bucket-a\n"));
  // Without an account the control plane has none to name; the AWS CLI is never started.
  auto noAccount = s.ombrix({"s3", "ls"});
  EXPECT_EQ(noAccount.status, 1);
  EXPECT_EQ(noAccount.out, "");

  // What reached the server: the user's access key, signed with their database password.
  auto requests = jsonLines(server.home() + "/requests.jsonl");
  ASSERT_GE(requests.size(), 4u);
  for (auto& r : requests) {
    EXPECT_EQ(r["problem"], "") << r.dump();
    EXPECT_THAT(r["accessKey"].get<std::string>(), StartsWith("ann?")) << r.dump();
  }
  EXPECT_EQ(requests.front()["url"], "/bucket-a?list-type=2&prefix=&delimiter=%2F&encoding-type=url");
  EXPECT_EQ(requests.back()["url"], "/");
  EXPECT_THAT(s.log(), ::testing::Not(HasSubstr("dev-password")));
  EXPECT_EQ(s.stopAgent(), 0);
}

// The Connectors' SSH listener port; any loopback address of its own keeps it off a real sshd.
constexpr const char* kSshHost = "127.0.20.22";
constexpr int kSshPort = 2022;

TEST(CloudPeersE2e, SshSignsInToSshdWithTheKeyTheAgentStored) {
  if (!std::filesystem::exists("/usr/sbin/sshd")) GTEST_SKIP() << "sshd is not installed (./run deps)";
  // sshd lets in only accounts of this machine, so the user signs in under this process's own.
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  const std::string user = me->pw_name;
  // A root sshd needs its privilege separation folder, which the package leaves to the service.
  if (::geteuid() == 0) std::filesystem::create_directories("/run/sshd");

  Session s("", user);
  ASSERT_TRUE(s.startAgent({"--headless"})) << s.log();
  ASSERT_EQ(s.ombrix({"auth", "login", "--yes"}).status, 0) << s.log();
  const std::string key = s.home() + "/.ombrix/id_rsa";
  ASSERT_TRUE(std::filesystem::exists(key)) << s.log();

  testing::TempHome server;
  const std::string d = server.home();
  ASSERT_EQ(runBounded({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", d + "/host_key"}, {}).status, 0);
  auto publicKey = runBounded({"/usr/bin/ssh-keygen", "-y", "-f", key}, {});
  ASSERT_EQ(publicKey.status, 0) << publicKey.err;
  std::ofstream(d + "/authorized_keys") << publicKey.out;
  std::ofstream(d + "/sshd_config") << "ListenAddress " << kSshHost << ":" << kSshPort << "\n"
                                    << "HostKey " << d << "/host_key\n"
                                    << "PidFile none\n"
                                    << "AuthorizedKeysFile " << d << "/authorized_keys\n"
                                    << "StrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                                    << "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                                    << "AllowUsers " << user << "\n";
  Background sshd({"/usr/sbin/sshd", "-D", "-e", "-f", d + "/sshd_config"}, server.env(), d + "/sshd.out");
  api::TcpProbe listener(std::string(kSshHost) + ":" + std::to_string(kSshPort), 1s);
  ASSERT_TRUE(testing::eventually([&] { return listener.Reachable(); }, 30s)) << testing::readFile(d + "/sshd.out");

  // The client reads ~/.ssh from the password database, not HOME: it gets its own files here, and
  // knows the host key beforehand, so nothing of the real account's is read or written.
  std::ofstream(d + "/known_hosts") << "[" << kSshHost << "]:" << kSshPort << " "
                                    << testing::readFile(d + "/host_key.pub");
  std::ofstream(d + "/ssh_config") << "Host *\n  UserKnownHostsFile " << d << "/known_hosts\n"
                                   << "  GlobalKnownHostsFile /dev/null\n  StrictHostKeyChecking yes\n"
                                   << "  BatchMode yes\n  IdentitiesOnly yes\n  IdentityAgent none\n";
  s.addTool("ssh", "exec /usr/bin/ssh -F '" + d + "/ssh_config' \"$@\"\n");

  std::string input = "read by the remote command\n";
  auto ssh =
      s.ombrix({"ssh", "--connector-hostname", kSshHost, "--command", "head -c 26 /dev/stdin; echo '  two'"}, &input);
  EXPECT_EQ(ssh.status, 0) << ssh.err << s.log();
  // Split at single spaces and joined again by the client: the remote shell sees the same line.
  EXPECT_EQ(ssh.out, "read by the remote command  two\n") << ssh.err << testing::readFile(d + "/sshd.out");
  EXPECT_THAT(testing::readFile(d + "/sshd.out"), HasSubstr("Accepted publickey for " + user));
}

}  // namespace
}  // namespace ombrix::e2e
