// Kubernetes and SSH resources through the real programs: `ombrix connect` writes the client
// configuration, and kubectl (running `ombrix auth credentials -o kubernetes` as its credential
// plugin) and `ssh -G` show what the user's tools make of it.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "clientconfig_e2e_cert.h"
#include "clientconfig_e2e_fake_kube.h"
#include "clientconfig_e2e_session.h"
#include "core/base64.h"
#include "core/process.h"
#include "ipc/ipc_client.h"
#include "ipc/rpc_client.h"

namespace ombrix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Replaces an existing file and creates missing parent folders. Binary mode keeps the bytes as
// given, which the byte-for-byte comparisons need.
void writeFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// ---------------------------------------------------------------------------------------------
// Kubernetes

const std::string kUserKubeconfig = R"(apiVersion: v1
kind: Config
preferences: {}
clusters:
- name: home
  cluster:
    server: https://127.0.0.1:9
    certificate-authority: /etc/ombrix-e2e/home-ca.crt
    extensions:
    - name: team
      extension:
        owner: platform
contexts:
- name: home
  context:
    cluster: home
    user: me
    namespace: dev
current-context: home
users:
- name: me
  user:
    token: my-own-token
)";

// Every ExecCredential token in a plugin recorder's output file.
std::set<std::string> pluginTokensIn(const std::string& file) {
  std::set<std::string> out;
  std::istringstream in(testing::readFile(file));
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a line that is not JSON becomes a discarded value, which is no object
    // and is skipped. Error text or a half-written line therefore does no harm.
    auto j = json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("status") && j["status"].contains("token"))
      out.insert(j["status"]["token"].get<std::string>());
  }
  return out;
}

// kubectl as the user runs it, with the test CA trusted and the cluster's made-up host name
// ("k8s1.127.0.0.1") reached through the fake's CONNECT tunnel instead of a resolver.
class Kubectl {
 public:
  // Needs the session's folder and the fake's port, so both must exist before it. The recorder
  // script and the environment are prepared once and reused by each call.
  Kubectl(ConfigSession& s, std::string program, const HostCertificate& cert, int fakePort)
      : s_(s), program_(std::move(program)) {
    // The credential plugin runs the built `ombrix` through a recorder of what it prints.
    std::string pluginBin = s.dir() + "/plugin-bin";
    pluginOutput_ = s.dir() + "/plugin-output";
    fs::create_directories(pluginBin);
    // The recorder appends the output to the file before it passes it on. By the time kubectl can
    // send a token, the file already holds it, and the fake's token check depends on that. The
    // shell drops trailing newlines from the captured text and printf adds one back, so a
    // single-line credential stays one line. The exit status is passed through, so kubectl still
    // sees a failing plugin as failing.
    writeFile(pluginBin + "/ombrix", "#!/bin/sh\n"
                                     "out=$(\"" + testing::buildDir() + "/ombrix\" \"$@\")\n"
                                     "status=$?\n"
                                     "printf '%s\\n' \"$out\" >> \"" + pluginOutput_ + "\"\n"
                                     "printf '%s\\n' \"$out\"\n"
                                     "exit $status\n");
    ::chmod((pluginBin + "/ombrix").c_str(), 0755);
    std::string proxy = "http://127.0.0.1:" + std::to_string(fakePort);
    // The recorder's folder comes first, so the bare command "ombrix" in the kubeconfig finds the
    // recorder and not the built program. The missing certificate folder leaves the test CA as the
    // only trusted root. Go programs bypass a proxy for loopback addresses, but "k8s1.127.0.0.1"
    // is not an IP address, so it does go through the tunnel. An empty KUBECONFIG makes kubectl
    // use the file in the home.
    env_ = {"PATH=" + pluginBin + ":" + testing::buildDir() + ":/usr/bin:/bin",
            "SSL_CERT_FILE=" + cert.caCert,
            "SSL_CERT_DIR=/nonexistent",
            "HTTPS_PROXY=" + proxy,
            "https_proxy=" + proxy,
            "HTTP_PROXY=",
            "http_proxy=",
            "NO_PROXY=",
            "no_proxy=",
            "KUBECONFIG="};
  }

  // The timeout flag is global in kubectl, so it can follow any subcommand, including "config
  // view".
  CommandRun operator()(std::vector<std::string> args) {
    args.insert(args.begin(), program_);
    args.push_back("--request-timeout=30s");
    return s_.run(args, env_);
  }

  // The --raw flag stops kubectl from hiding tokens and certificate data, so comparing two views
  // covers those as well. Unreadable output gives a discarded value instead of an exception.
  json view() {
    auto r = (*this)({"config", "view", "-o", "json", "--raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out, nullptr, false);
  }

  // Every ExecCredential token the plugin printed so far.
  std::set<std::string> pluginTokens() const { return pluginTokensIn(pluginOutput_); }

  const std::string& pluginOutputFile() const { return pluginOutput_; }

 private:
  ConfigSession& s_;
  std::string program_, pluginOutput_;
  std::vector<std::string> env_;
};

// Returns a pointer into list, valid only while that JSON value lives unchanged. A list that is
// not an array, such as null for no entries, gives nullptr like a missing name.
const json* named(const json& list, const std::string& name) {
  if (!list.is_array()) return nullptr;
  for (auto& e : list)
    if (e.value("name", "") == name) return &e;
  return nullptr;
}

// Returns the line as printed, so the tests can look for exact fragments in it. An unlisted
// resource gives "", in which no fragment is found.
std::string resourceLine(ConfigSession& s, const std::string& name) {
  auto ls = s.ombrix({"ls", "-o", "jsonl"});
  std::istringstream in(ls.out);
  for (std::string line; std::getline(in, line);) {
    auto j = json::parse(line, nullptr, false);
    if (j.is_object() && j.value("name", "") == name) return line;
  }
  return "";
}

// Takes one kubeconfig through its whole life: connect, a real request, reconnect, disconnect, an
// agent that stops, entries left behind, and a file that cannot be parsed. The steps share the
// same files and build on each other, so their order matters.
TEST(ClientConfigE2E, KubectlReachesTheClusterWithThePluginTokenAndDisconnectRestoresTheUserConfig) {
  auto kubectlPath = process::which("kubectl");
  if (!kubectlPath) GTEST_SKIP() << "kubectl is not installed";

  // The fake is the Connector: its port is the listener port the control plane reports.
  testing::TempHome scratch;
  // kubectl verifies the certificate inside the tunnel against the host in the cluster URL, not
  // against the proxy's address, so the made-up name must be in it.
  auto cert = IssueHostCertificate(scratch.home() + "/tls", {"k8s1.127.0.0.1", "localhost"});
  // The tokens to accept are known only once kubectl's plugin recorder exists, which needs the
  // session, which needs the fake's port.
  // Read on the fake's threads, so locked, and declared first so it outlives them.
  std::mutex issuedMu;
  std::string issuedFile;
  // The file is read again for each request, so tokens printed after the fake has started count
  // too. While issuedFile is empty every token is refused.
  FakeKubeApiServer fake(cert.cert, cert.key, [&](const std::string& token) {
    std::lock_guard lock(issuedMu);
    return !issuedFile.empty() && pluginTokensIn(issuedFile).contains(token);
  });
  ASSERT_NE(fake.port(), 0);
  std::string port = std::to_string(fake.port());

  // The listener's host and port are the fake's own. The resource's hostname,
  // k8s.internal.example, should not appear in what kubectl uses.
  ConfigSession s(R"(  - name: k8s1
    technology: kubernetes
    hostname: k8s.internal.example
    port: 443
    linked_connectors:
      - {id: con-local, name: local-connector, hostname: 127.0.0.1, listener_port: )" +
                  port + R"(, listener_id: lis-k8s1}
)");
  ASSERT_TRUE(s.controlPlaneUp());
  Kubectl kubectl(s, *kubectlPath, cert, fake.port());
  {
    // From here on the fake can accept tokens. This has to happen before the first request from
    // kubectl.
    std::lock_guard lock(issuedMu);
    issuedFile = kubectl.pluginOutputFile();
  }

  std::string kubeconfig = s.home() + "/.kube/config";
  // The file gets mode 0640 below, so a rewrite that gave it some other default mode would show in
  // the later check.
  writeFile(kubeconfig, kUserKubeconfig);
  ::chmod(kubeconfig.c_str(), 0640);
  // The reference for every "restored" check below. Views are compared as JSON, so the layout and
  // key order of the file may change but its content may not.
  json before = kubectl.view();
  ASSERT_TRUE(before.is_object());

  ASSERT_TRUE(s.startAgent()) << s.diagnostics();
  auto login = s.login();
  ASSERT_EQ(login.status, 0) << login.out << login.err << s.diagnostics();

  auto connect = s.ombrix({"connect", "k8s1"});
  ASSERT_EQ(connect.status, 0) << connect.err << s.diagnostics();
  // Compared byte for byte, so the spelling here must follow what the program prints.
  EXPECT_EQ(connect.out, "Sucessfully connected to resource k8s1. Configured in ~/.kube/config.\n");
  EXPECT_EQ(connect.err, "");

  // What kubectl reads: our three entries beside the user's own, and our context current.
  json during = kubectl.view();
  EXPECT_EQ(during.value("current-context", ""), "ombrix/k8s1");
  const json* cluster = named(during["clusters"], "k8s1");
  ASSERT_NE(cluster, nullptr) << during.dump(2);
  EXPECT_EQ((*cluster)["cluster"], json({{"server", "https://k8s1.127.0.0.1:" + port + "/k8s1"}}));
  const json* user = named(during["users"], "ombrix");
  ASSERT_NE(user, nullptr) << during.dump(2);
  EXPECT_EQ((*user)["user"]["exec"]["command"], "ombrix");
  EXPECT_EQ((*user)["user"]["exec"]["args"], json({"auth", "credentials", "-o", "kubernetes"}));
  EXPECT_EQ((*user)["user"]["exec"]["apiVersion"], "client.authentication.k8s.io/v1");
  const json* context = named(during["contexts"], "ombrix/k8s1");
  ASSERT_NE(context, nullptr) << during.dump(2);
  EXPECT_EQ((*context)["context"], json({{"cluster", "k8s1"}, {"user", "ombrix"}}));
  // The user's cluster carries an extension block, which a rewrite that kept only the fields it
  // knows would lose.
  EXPECT_EQ(*named(during["clusters"], "home"), *named(before["clusters"], "home"));
  struct stat st{};
  ASSERT_EQ(::stat(kubeconfig.c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the rewrite keeps the file's mode";

  // Exercises the whole chain: current context, credential plugin, tunnel, TLS and token check.
  // With --raw the body is printed unchanged, so it can be compared directly.
  auto version = kubectl({"get", "--raw", "/version"});
  ASSERT_EQ(version.status, 0) << version.err << s.diagnostics();
  EXPECT_EQ(version.out, FakeKubeApiServer::kVersionBody);

  // Every request carried a token that our plugin printed, and went to the Connector's address.
  auto tokens = kubectl.pluginTokens();
  ASSERT_FALSE(tokens.empty()) << testing::readFile(kubectl.pluginOutputFile());
  // The name and password are the database credentials from the session's state file. A token that
  // is not base64 becomes "<invalid>" and fails the match.
  for (auto& t : tokens) EXPECT_THAT(base64Decode(t).value_or("<invalid>"), StartsWith("ann:dev-password:"));
  auto requests = fake.requests();
  ASSERT_FALSE(requests.empty());
  // kubectl may send more than one request. The target and token must be right in each, but a
  // single successful version answer is enough.
  bool answered = false;
  for (auto& r : requests) {
    EXPECT_EQ(r.tunnelTarget, "k8s1.127.0.0.1:" + port);
    // Asserted rather than expected, because substr(7) below throws on a header shorter than seven
    // characters.
    ASSERT_THAT(r.authorization, StartsWith("Bearer "));
    EXPECT_TRUE(tokens.contains(r.authorization.substr(7))) << r.authorization;
    // The path ends in "/version" after the cluster's own prefix, as in "/k8s1/version", once a
    // query has been cut off.
    answered = answered || (r.status == 200 && r.path.substr(0, r.path.find('?')).ends_with("/version"));
  }
  EXPECT_TRUE(answered);

  auto again = s.ombrix({"connect", "k8s1"});
  EXPECT_EQ(again.status, 0) << again.err;
  // The different wording shows that the agent knew the resource was already connected.
  EXPECT_EQ(again.out, "Reconnected to resource k8s1. Configured in ~/.kube/config.\n");
  EXPECT_EQ(kubectl.view(), during) << "a second connect writes the same entries";
  EXPECT_THAT(resourceLine(s, "k8s1"), HasSubstr(R"("is_connected":true)"));

  auto disconnect = s.ombrix({"disconnect", "k8s1"});
  EXPECT_EQ(disconnect.status, 0) << disconnect.err << s.diagnostics();
  EXPECT_EQ(disconnect.out, "Successfully disconnected from the resource k8s1\n");
  // Equality includes current-context, so disconnecting must also switch back from "ombrix/k8s1"
  // to "home".
  EXPECT_EQ(kubectl.view(), before) << "the user's own cluster, user and context, and their current context";
  auto current = kubectl({"config", "current-context"});
  EXPECT_EQ(current.out, "home\n");

  auto twice = s.ombrix({"disconnect", "k8s1"});
  // A repeated disconnect is an error with exit status 1, while a repeated connect above succeeds.
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err, "The resource is not connected.\n");
  EXPECT_THAT(resourceLine(s, "k8s1"), HasSubstr(R"("is_connected":false)"));

  // An agent that stops undoes what it configured.
  auto third = s.ombrix({"connect", "k8s1"});
  ASSERT_EQ(third.status, 0) << third.err;
  // Kept as the state that an agent would leave if it ended without cleaning up. It has to be read
  // before stopAgent, which removes the entries.
  std::string connectedBytes = testing::readFile(kubeconfig);
  EXPECT_EQ(kubectl.view().value("current-context", ""), "ombrix/k8s1");
  EXPECT_EQ(s.stopAgent(), 0);
  EXPECT_EQ(kubectl.view(), before);

  // Entries left by an agent that did not get to clean up are recognised by the next one,
  // and disconnecting them restores the user's configuration.
  writeFile(kubeconfig, connectedBytes);
  // A new process with no memory of the earlier connect, so it can know the resource is connected
  // only from what is stored on disk.
  ASSERT_TRUE(s.startAgent()) << s.diagnostics();
  ASSERT_EQ(s.login().status, 0) << s.diagnostics();
  auto left = resourceLine(s, "k8s1");
  EXPECT_THAT(left, HasSubstr(R"("is_connected":true)")) << left;
  EXPECT_THAT(left, HasSubstr(R"("is_current_context":true)")) << left;
  EXPECT_THAT(left, HasSubstr(R"("config_path":"~/.kube/config")")) << left;
  auto cleanup = s.ombrix({"disconnect", "k8s1"});
  EXPECT_EQ(cleanup.status, 0) << cleanup.err << s.diagnostics();
  // The new agent did not see the switch away from "home", yet that context must be current again.
  EXPECT_EQ(kubectl.view(), before);

  // A kubeconfig that is not one is refused and left exactly as it was.
  const std::string broken = "clusters: [unterminated\n";
  writeFile(kubeconfig, broken);
  auto refused = s.ombrix({"connect", "k8s1"});
  EXPECT_EQ(refused.status, 1);
  // Only the beginning is compared, since the rest is the parser's own message.
  EXPECT_THAT(refused.err, StartsWith("Can't unmarshal the kubeconfig file: "));
  EXPECT_EQ(testing::readFile(kubeconfig), broken);
  EXPECT_EQ(s.stopAgent(), 0);
  // Checked again after the stop, because the agent's cleanup must not touch the file either.
  EXPECT_EQ(testing::readFile(kubeconfig), broken);
}

// ---------------------------------------------------------------------------------------------
// SSH

const std::string kManagedBlock =
    "# START OMBRIX-MANAGED BLOCK\n"
    "# Do not hand-edit this section.\n"
    "Include ~/.ombrix/ssh_config\n"
    "# END OMBRIX-MANAGED BLOCK\n"
    "\n";
// Also compared on its own further down, where the managed file must hold no host at all.
const std::string kManagedHeader = "# This file is managed by Ombrix. Do not hand-edit.\n";

// The tab and the "ForwardAgent=no" form are deliberate variety: a rewrite that tidied spacing or
// separators would fail the byte comparisons.
const std::string kUserSshConfig =
    "# my own hosts\n"
    "Host myhost\n"
    "    HostName 192.0.2.10\n"
    "    User me\n"
    "    Port 2022\n"
    "\n"
    "Host *.corp\n"
    "\tForwardAgent=no\n";

const std::string kEc2Arn = "arn:aws:ec2:us-east-1:123456789012:instance/i-0123456789abcdef0";
// The region in the expected ECS command, eu-west-1, is the one in this ARN. The EC2 instance uses
// another region, so a mix-up would show.
const std::string kEcsClusterArn = "arn:aws:ecs:eu-west-1:123456789012:cluster/dev";
// The last part, "0abc", becomes part of the host alias "ombrix-ecs1-0abc-web".
const std::string kEcsTaskArn = "arn:aws:ecs:eu-west-1:123456789012:task/dev/0abc";

// Each resource has its own listener port, 2201 to 2203, so a resolved host shows which one it
// came from. Nothing has to listen there, because ssh -G does not connect.
const std::string kSshResources = R"(  - name: host1
    technology: ssh
    hostname: host1.internal.example
    port: 22
    linked_connectors:
      - {id: con-local, name: local-connector, hostname: 127.0.0.1, listener_port: 2201, listener_id: lis-host1}
  - name: web-ec2
    technology: ssh
    provider: aws-ec2
    hostname: )" + kEc2Arn + R"(
    port: 22
    linked_connectors:
      - {id: con-local, name: local-connector, hostname: 127.0.0.1, listener_port: 2202, listener_id: lis-ec2}
  - name: ecs1
    technology: ssh
    provider: aws-ecs
    hostname: )" + kEcsClusterArn + R"(
    port: 22
    linked_connectors:
      - {id: con-local, name: local-connector, hostname: 127.0.0.1, listener_port: 2203, listener_id: lis-ecs1}
    containers:
      - id: ctr-1
        cluster_arn: )" + kEcsClusterArn + R"(
        service_name: api
        task_arn: )" + kEcsTaskArn + R"(
        container_arn: arn:aws:ecs:eu-west-1:123456789012:container/dev/0abc/1
        container_name: web
        runtime_id: 0abc-1234567890
)";

// What `ssh -G` resolves for a host from one configuration file (never the real user's: OpenSSH
// takes `~` from the password database, so the file is always given with -F).
std::map<std::string, std::string> sshResolve(ConfigSession& s, const std::string& configFile,
                                              const std::string& host) {
  auto r = s.run({"/usr/bin/ssh", "-G", "-F", configFile, host});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    // Splits at the first space only: "port 2201" gives "port" and "2201", and a remote command
    // keeps its own spaces.
    auto sp = line.find(' ');
    // emplace keeps the first value when ssh prints a keyword more than once.
    if (sp != std::string::npos) out.emplace(line.substr(0, sp), line.substr(sp + 1));
  }
  return out;
}

// Cuts the long list ssh prints down to what the agent configures. A keyword that was not printed
// stays absent, so comparing with a map that has no "remotecommand" also proves that none is set.
std::map<std::string, std::string> pick(const std::map<std::string, std::string>& all) {
  std::map<std::string, std::string> out;
  for (auto key : {"hostname", "port", "user", "identityfile", "requesttty", "remotecommand"})
    if (auto it = all.find(key); it != all.end()) out[key] = it->second;
  return out;
}

// Connects an SSH host, an EC2 instance and an ECS container in turn and asks ssh what each alias
// means. The user's file is compared byte for byte along the way: it may gain the managed block at
// the top and nothing else.
TEST(ClientConfigE2E, SshResolvesTheManagedHostsAndTheUserFileStaysBelowTheBlock) {
  if (!fs::exists("/usr/bin/ssh")) GTEST_SKIP() << "ssh is not installed";
  // This uses the default organisation, where aliases carry the "ombrix-" prefix. The next test
  // covers the bare names.
  ConfigSession s(kSshResources);
  ASSERT_TRUE(s.controlPlaneUp());
  std::string userConfig = s.home() + "/.ssh/config";
  std::string managed = s.home() + "/.ombrix/ssh_config";
  std::string keyFile = s.home() + "/.ombrix/id_rsa";
  // Written before the agent starts, so the first connect finds a file it has to preserve.
  writeFile(userConfig, kUserSshConfig);

  ASSERT_TRUE(s.startAgent()) << s.diagnostics();
  auto login = s.login();
  ASSERT_EQ(login.status, 0) << login.out << login.err << s.diagnostics();

  auto connect = s.ombrix({"connect", "host1"});
  ASSERT_EQ(connect.status, 0) << connect.err << s.diagnostics();
  EXPECT_EQ(connect.out, "Sucessfully connected to resource host1. Configured in ~/.ssh/config.\n");
  EXPECT_EQ(connect.err, "");
  // The block has to be on top. Below a Host line, Include would apply to that host only, and ssh
  // keeps the first value it finds for an option.
  EXPECT_EQ(testing::readFile(userConfig), kManagedBlock + kUserSshConfig);
  EXPECT_THAT(testing::readFile(managed), StartsWith(kManagedHeader + "Host ombrix-host1\n"));
  EXPECT_TRUE(fs::exists(keyFile)) << "the key that IdentityFile names";

  using Settings = std::map<std::string, std::string>;
  // A plain SSH resource puts its name into the user, "ann+host1". The EC2 and ECS entries below
  // use plain "ann" and name their target in a remote command instead.
  const Settings host1 = {{"hostname", "127.0.0.1"},
                          {"port", "2201"},
                          {"user", "ann+host1"},
                          {"identityfile", keyFile},
                          {"requesttty", "true"}};
  EXPECT_EQ(pick(sshResolve(s, managed, "ombrix-host1")), host1);

  // The whole chain as the SSH client reads it: the user's file including ours. Only `~` is
  // spelled out, since ssh would take it from the password database.
  std::string userText = testing::readFile(userConfig);
  std::string include = "Include ~/.ombrix/ssh_config\n";
  auto at = userText.find(include);
  ASSERT_NE(at, std::string::npos);
  std::string resolved = s.dir() + "/ssh_config_as_read";
  // Only the Include line differs from the real file. It points at the live managed file, so hosts
  // connected later show up through this copy without writing it again.
  writeFile(resolved, userText.substr(0, at) + "Include " + s.home() + "/.ombrix/ssh_config\n" +
                          userText.substr(at + include.size()));
  EXPECT_EQ(pick(sshResolve(s, resolved, "ombrix-host1")), host1);
  // The user's own host must resolve to their values even though the managed block is read first.
  auto mine = pick(sshResolve(s, resolved, "myhost"));
  EXPECT_EQ(mine["hostname"], "192.0.2.10");
  EXPECT_EQ(mine["user"], "me");
  EXPECT_EQ(mine["port"], "2022");

  auto ec2 = s.ombrix({"connect", "web-ec2"});
  ASSERT_EQ(ec2.status, 0) << ec2.err << s.diagnostics();
  EXPECT_EQ(ec2.out, "Sucessfully connected to resource web-ec2. Configured in ~/.ssh/config.\n");
  EXPECT_EQ(pick(sshResolve(s, resolved, "ombrix-web-ec2")),
            (Settings{{"hostname", "127.0.0.1"},
                      {"port", "2202"},
                      {"user", "ann"},
                      {"identityfile", keyFile},
                      {"requesttty", "true"},
                      {"remotecommand", "ombrix connect ec2 --instance-arn " + kEc2Arn}}));

  // A second connect updates in place: nothing is added to either file.
  std::string managedBefore = testing::readFile(managed);
  auto again = s.ombrix({"connect", "host1"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Reconnected to resource host1. Configured in ~/.ssh/config.\n");
  EXPECT_EQ(testing::readFile(managed), managedBefore);
  EXPECT_EQ(testing::readFile(userConfig), kManagedBlock + kUserSshConfig);

  // The command line names no ECS target; the agent refuses and leaves the file alone.
  auto ecsBare = s.ombrix({"connect", "ecs1"});
  EXPECT_EQ(ecsBare.status, 1);
  EXPECT_EQ(ecsBare.err, "arn: invalid prefix\n");
  EXPECT_EQ(testing::readFile(managed), managedBefore);

  // The resource browser connects a container with its target, as here over the agent's socket.
  auto rpc = ipc::DialRPCContext(s.runtime() + "/OmbrixDesktopApp");
  ASSERT_TRUE(rpc) << rpc.error().text();
  // Ownership of the connection moves into the shared pointer, so rpc must not be used after this.
  ipc::Ipc agent(std::shared_ptr<ipc::Caller>(std::move(*rpc)));
  // The state file gives ecs1 no id of its own; the control plane is asked for it as the name with
  // "res-" in front.
  auto containers = agent.ListECSContainers("res-ecs1");
  ASSERT_TRUE(containers) << containers.error().text();
  // Asserted because front() below needs an element.
  ASSERT_EQ(containers->size(), 1u);
  ipc::ConnectResourceRequest req;
  req.ResourceName = req.ResourceDisplayName = "ecs1";
  // The target is copied from the listing, not from the constants, so the fields the listing
  // returns are tested as well.
  req.ECSTaskArn = containers->front().TaskArn;
  req.ECSContainerName = containers->front().ContainerName;
  req.ECSRuntimeID = containers->front().RuntimeId;
  auto ecs = agent.ConnectResource(req);
  ASSERT_TRUE(ecs) << ecs.error().text() << s.diagnostics();
  EXPECT_EQ(ecs->ConfigPath, "~/.ssh/config");
  // The alias joins the resource name, the end of the task ARN and the container name, here
  // "ecs1", "0abc" and "web". One ECS resource can thus have an entry for each container.
  EXPECT_EQ(pick(sshResolve(s, resolved, "ombrix-ecs1-0abc-web")),
            (Settings{{"hostname", "127.0.0.1"},
                      {"port", "2203"},
                      {"user", "ann"},
                      {"identityfile", keyFile},
                      {"requesttty", "true"},
                      {"remotecommand", "ombrix connect ecs --region eu-west-1 --cluster-arn " + kEcsClusterArn +
                                            " --task-arn " + kEcsTaskArn +
                                            " --container web --runtime-id 0abc-1234567890"}}));

  // Disconnecting leaves the host entries; the user's own file is still exactly theirs.
  auto disconnect = s.ombrix({"disconnect", "host1"});
  EXPECT_EQ(disconnect.status, 0) << disconnect.err;
  EXPECT_EQ(disconnect.out, "Successfully disconnected from the resource host1\n");
  // The entry still resolves in full, unlike the kubeconfig entries, which a disconnect removes.
  EXPECT_EQ(pick(sshResolve(s, resolved, "ombrix-host1")), host1);
  EXPECT_EQ(testing::readFile(userConfig), kManagedBlock + kUserSshConfig);
  EXPECT_EQ(s.stopAgent(), 0);
  // Stopping the agent keeps the managed block too, whereas a kubeconfig is restored at that
  // point.
  EXPECT_EQ(testing::readFile(userConfig), kManagedBlock + kUserSshConfig);
}

// In the built-in organisations the alias is the bare name, so a host of the user's own with
// that name wins: connect says so and succeeds without writing anything for it.
TEST(ClientConfigE2E, BuiltInOrganisationUsesBareAliasesAndYieldsToTheUsersOwnHost) {
  if (!fs::exists("/usr/bin/ssh")) GTEST_SKIP() << "ssh is not installed";
  // The second argument below selects the organisation. The resources give no port, so the 2204
  // expected later can come only from the listener.
  ConfigSession s(R"(  - name: host1
    technology: ssh
    hostname: host1.internal.example
    linked_connectors:
      - {id: con-local, name: local-connector, hostname: 127.0.0.1, listener_port: 2201}
  - name: db-host
    technology: ssh
    hostname: db.internal.example
    linked_connectors:
      - {id: con-local, name: local-connector, hostname: 127.0.0.1, listener_port: 2204}
)",
                  "org_local");
  ASSERT_TRUE(s.controlPlaneUp());
  std::string userConfig = s.home() + "/.ssh/config";
  std::string managed = s.home() + "/.ombrix/ssh_config";
  // Has the same name as the first resource, which is what causes the conflict.
  const std::string own = "Host host1\n  HostName 192.0.2.20\n";
  writeFile(userConfig, own);
  ASSERT_TRUE(s.startAgent()) << s.diagnostics();
  ASSERT_EQ(s.login().status, 0) << s.diagnostics();

  auto conflict = s.ombrix({"connect", "host1"});
  // The conflict is reported on the error stream with exit status 0, so a caller that looks only
  // at the status sees success.
  EXPECT_EQ(conflict.status, 0);
  EXPECT_EQ(conflict.out, "");
  EXPECT_EQ(conflict.err,
            "resource name host1 already exists in SSH config but is not managed by Ombrix. Please remove the "
            "existing entry and try again\n");
  // The file exists but holds just its header, so no entry was written for the conflicting name.
  EXPECT_EQ(testing::readFile(managed), kManagedHeader);

  // The conflict concerns one name only; another resource still connects in the same session.
  auto connect = s.ombrix({"connect", "db-host"});
  ASSERT_EQ(connect.status, 0) << connect.err << s.diagnostics();
  EXPECT_EQ(connect.out, "Sucessfully connected to resource db-host. Configured in ~/.ssh/config.\n");
  // Resolved from the managed file by the bare name, without the "ombrix-" prefix of the previous
  // test.
  auto db = pick(sshResolve(s, managed, "db-host"));
  EXPECT_EQ(db["hostname"], "127.0.0.1");
  EXPECT_EQ(db["port"], "2204");
  EXPECT_EQ(db["user"], "ann+db-host");
  // The user's host1 entry stands unchanged below the block that connecting put on top.
  EXPECT_EQ(testing::readFile(userConfig), kManagedBlock + own);
  EXPECT_EQ(s.stopAgent(), 0);
}

}  // namespace
}  // namespace ombrix::e2e
