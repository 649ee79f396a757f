// connect, disconnect and ls as a user runs them: the real executable, a real agent and the
// development control plane with a few hundred resources, each in a temporary home.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli_programs.h"

namespace ombrix::e2e {
namespace {

using ::testing::HasSubstr;

// Holds the full line with its newline, so tests can put it before a command's own message and
// compare stderr exactly.
const std::string kNoAgent =
    "WARNING: CLI cannot connect to the Ombrix app. Please make sure the Ombrix app is running.\n";

// With web1, bucket1, lonely and ecs1 that makes 266 resources, so the pages hold 100, 100 and 66.
constexpr int kDatabases = 262;  // with the others below: three pages of 100

// Indented to continue a resource entry, so it must follow a finished line of one. The port also
// names the listener: 8443 gives lis-8443, which the expected JSON for web1 repeats.
std::string connector(int port) {
  return "    linked_connectors:\n      - {id: con-local, name: local-connector, hostname: 127.0.0.1, listener_port: " +
         std::to_string(port) + ", listener_id: lis-" + std::to_string(port) + "}\n";
}

// Resources the user may see and some that `ls` leaves out: an S3 bucket (not listed), a
// database no Connector reaches, and an ECS service that becomes one entry per container.
std::string resourcesState() {
  std::ostringstream s;
  s << "resources:\n";
  for (int i = 0; i < kDatabases; ++i) {
    char name[16];
    // Zero padding gives db000 to db261, so that name order and number order agree.
    std::snprintf(name, sizeof name, "db%03d", i);
    s << "  - name: " << name << "\n    technology: postgres\n    hostname: " << name << ".internal\n    port: 5432\n"
      << connector(6432);
  }
  s << "  - name: web1\n    technology: http\n    hostname: intranet.example\n    port: 443\n" << connector(8443);
  // Has a connector like the listed resources, so only its technology can explain why it is left
  // out.
  s << "  - name: bucket1\n    technology: s3\n" << connector(9000);
  // The reverse case: an ordinary database without a connector() block.
  s << "  - name: lonely\n    technology: mysql\n    hostname: mysql.internal\n    port: 3306\n";
  s << "  - name: ecs1\n    technology: ssh\n    provider: aws-ecs\n    hostname: ecs.example\n    port: 22\n"
    << connector(2222) << "    containers:\n";
  // Each container becomes its own entry, named from the resource, the last part of the task ARN
  // and the container: ecs1-0abc-api and ecs1-0abc-worker.
  for (auto c : {"api", "worker"})
    s << "      - {id: ctr-" << c << ", cluster_arn: \"arn:aws:ecs:us-east-1:123456789012:cluster/dev\", service_name: "
      << "svc, task_arn: \"arn:aws:ecs:us-east-1:123456789012:task/dev/0abc\", container_arn: "
      << "\"arn:aws:ecs:us-east-1:123456789012:container/dev/0abc/" << c << "\", container_name: " << c
      << ", runtime_id: rt-" << c << "}\n";
  // Back at the left margin, so this is a top-level key and ends the list of resources.
  s << "server_tls_config: insecure-skip-verify\n";
  return s.str();
}

// Display names `ls` writes, in name order.
std::vector<std::string> expectedNames() {
  std::vector<std::string> out;
  for (int i = 0; i < kDatabases; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "db%03d", i);
    out.push_back(name);
  }
  // Neither bucket1 nor lonely is here, and ecs1 appears only through its two containers, which
  // leaves 262 + 3 = 265 names.
  out.insert(out.end(), {"ecs1-0abc-api", "ecs1-0abc-worker", "web1"});
  std::sort(out.begin(), out.end());
  return out;
}

// Google Test builds a new fixture for each test, so each has its own home, control plane and
// agent, and a connection made in one cannot show up in another.
class ResourceSession : public ::testing::Test {
 protected:
  ResourceSession() : s(resourcesState()) {}

  // A failed assertion in here keeps the test body from running, so the bodies can rely on a
  // signed-in agent.
  void SetUp() override {
    ASSERT_FALSE(s.apiUrl().empty());
    // The agent's sign-in chain wants the AWS tool files before it fetches the device-trust key.
    s.addAwsCredentialsFile();
    ASSERT_TRUE(s.startAgent({"--headless"})) << s.log();
    // Sign-ins are approved at once in this session and --yes answers the prompt, so the command
    // finishes without input.
    auto login = s.ombrix({"auth", "login", "--yes"});
    ASSERT_EQ(login.status, 0) << login.out << login.err << s.log();
    ASSERT_THAT(login.out, HasSubstr("You are now logged in\n"));
  }

  Session s;
};

TEST_F(ResourceSession, LsWritesEveryListedResourceAsJsonLinesAndYaml) {
  auto jsonl = s.ombrix({"ls", "-o", "jsonl"});
  ASSERT_EQ(jsonl.status, 0) << jsonl.err << s.log();
  EXPECT_EQ(jsonl.err, "");
  std::vector<std::string> names;
  std::map<std::string, std::string> lines;
  std::istringstream in(jsonl.out);
  for (std::string line; std::getline(in, line);) {
    auto doc = nlohmann::json::parse(line);
    names.push_back(doc.at("display_name"));
    // Keeps the raw text beside the parsed name, because the comparisons below also fix the order
    // of the keys.
    lines[names.back()] = line;
  }
  // Comparing whole lists catches a lost page, a repeated entry and a wrong order alike.
  EXPECT_EQ(names, expectedNames());
  // A missing entry would give an empty string here and fail the comparison. The state sets no id,
  // so res-web1 has to come from the program side, and an unconnected resource shows no
  // local_port.
  EXPECT_EQ(lines["web1"],
            R"({"id":"res-web1","name":"web1","display_name":"web1","hostname":"intranet.example",)"
            R"("technology":"http","is_connected":false,"linked_connectors":[{"id":"con-local",)"
            R"("name":"local-connector","hostname":"127.0.0.1","listener_port":8443,"listener_id":"lis-8443"}]})");
  // Both containers carry the id res-ecs1; the display name and the container fields tell them
  // apart.
  EXPECT_EQ(lines["ecs1-0abc-worker"],
            R"({"id":"res-ecs1","name":"ecs1","display_name":"ecs1-0abc-worker","hostname":"ecs.example",)"
            R"("technology":"ssh","provider":"aws-ecs","is_connected":false,"linked_connectors":[{"id":"con-local",)"
            R"("name":"local-connector","hostname":"127.0.0.1","listener_port":2222,"listener_id":"lis-2222"}],)"
            R"("cluster_arn":"arn:aws:ecs:us-east-1:123456789012:cluster/dev","service_name":"svc",)"
            R"("task_arn":"arn:aws:ecs:us-east-1:123456789012:task/dev/0abc",)"
            R"("container_arn":"arn:aws:ecs:us-east-1:123456789012:container/dev/0abc/worker",)"
            R"("container_name":"worker","runtime_id":"rt-worker"})");

  // The upper-case value checks that the format name is accepted in either case.
  auto yaml = s.ombrix({"ls", "--output", "YAML"});
  ASSERT_EQ(yaml.status, 0) << yaml.err << s.log();
  EXPECT_EQ(yaml.err, "");
  EXPECT_EQ(std::count(yaml.out.begin(), yaml.out.end(), '\n') > 0, true);
  auto docs = YAML::LoadAll(yaml.out);
  std::vector<std::string> yamlNames;
  for (auto& d : docs) yamlNames.push_back(d["display_name"].as<std::string>());
  EXPECT_EQ(yamlNames, expectedNames());
  std::size_t markers = 0;
  // Counts separators between documents, one fewer than the documents: 264 for 265. A marker at
  // the very start would not count, as the pattern needs a newline before it.
  for (std::size_t at = yaml.out.find("\n---\n"); at != std::string::npos; at = yaml.out.find("\n---\n", at + 1))
    ++markers;
  EXPECT_EQ(markers, docs.size() - 1);

  // json is a valid format for auth credentials but not for ls.
  auto bad = s.ombrix({"ls", "-o", "json"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Invalid output format. Allowed values: jsonl, yaml\n");
  EXPECT_EQ(bad.out, "");
}

TEST_F(ResourceSession, ConnectReportsTheListenerAndDisconnectUndoesIt) {
  // Has to run before the first connect, while web1 is still unconnected.
  auto notConnected = s.ombrix({"disconnect", "web1"});
  EXPECT_EQ(notConnected.status, 1);
  EXPECT_EQ(notConnected.err, "The resource is not connected.\n");

  auto badTls = s.ombrix({"connect", "--tls-config", "verify", "web1"});
  EXPECT_EQ(badTls.status, 1);
  EXPECT_EQ(badTls.err, "Invalid TLS config. Allowed values: disabled, insecure-skip-verify\n");

  auto unknown = s.ombrix({"connect", "nosuch"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, HasSubstr("not found"));
  EXPECT_EQ(unknown.out, "");

  // The wording also proves that the refused attempt above left no connection behind, since that
  // would give the "Already connected" text.
  auto first = s.ombrix({"connect", "web1"});
  ASSERT_EQ(first.status, 0) << first.err << s.log();
  std::smatch m;
  // regex_match covers the entire output, so extra text fails, and the spelling must be the
  // program's own. The match points into first.out, which has to outlive it.
  ASSERT_TRUE(std::regex_match(first.out, m,
                               std::regex("Sucessfully connected to resource web1\\. Listening on 127\\.0\\.0\\.1:"
                                          "([0-9]+)\\.\n")))
      << first.out;
  std::string port = m[1];
  // 8090 unless something else on this machine holds it.
  EXPECT_GE(std::stoi(port), 8090);

  // Connecting twice is no error and must report the same port, not open a second listener.
  auto again = s.ombrix({"connect", "web1"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Already connected to the resource. Listening on 127.0.0.1:" + port + ".\n");

  // The comma after the port pins the end of the number, so a longer one starting with the same
  // digits does not match.
  auto listed = s.ombrix({"ls", "-o", "jsonl"});
  EXPECT_THAT(listed.out, HasSubstr(R"("display_name":"web1","hostname":"intranet.example","technology":"http",)"
                                    R"("is_connected":true,"local_port":)" +
                                    port + ","));

  auto off = s.ombrix({"disconnect", "web1"});
  EXPECT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(off.out, "Successfully disconnected from the resource web1\n");
  auto offAgain = s.ombrix({"disconnect", "web1"});
  EXPECT_EQ(offAgain.err, "The resource is not connected.\n");

  // Without a name the command succeeds even though nothing is connected any more, unlike the
  // named form just above.
  auto all = s.ombrix({"disconnect"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, "Successfully disconnected from all resources\n");
}

// The session never starts an agent. Each command prints the shared warning first; connect and
// disconnect add a line of their own, while ls adds none.
TEST(ResourceCommandsWithoutAgent, ReportTheUnreachableAgent) {
  Session s;
  auto connect = s.ombrix({"connect", "web1"});
  EXPECT_EQ(connect.status, 1);
  EXPECT_EQ(connect.err, kNoAgent + "RPC client unavailable\n");

  auto disconnect = s.ombrix({"disconnect"});
  EXPECT_EQ(disconnect.status, 1);
  EXPECT_EQ(disconnect.err, kNoAgent + "Error disconnecting from the resource(s).\n");

  auto ls = s.ombrix({"ls", "-o", "jsonl"});
  EXPECT_EQ(ls.status, 1);
  EXPECT_EQ(ls.err, kNoAgent);
  EXPECT_EQ(ls.out, "");
}

}  // namespace
}  // namespace ombrix::e2e
