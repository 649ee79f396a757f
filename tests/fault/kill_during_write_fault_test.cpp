// The agent killed with SIGKILL while it rewrites the files other tools read: the kubeconfig
// (connect and disconnect of a Kubernetes resource), the SSH configuration (connect of an SSH
// resource) and the AWS files (the credentials fetch of a sign-in). Kills land at each step of
// the replacement (temporary created, written, closed, renamed into place) and after varied
// delays. After every kill each file is one whole version, old or new, and a restarted agent
// works on what was left, stray temporaries included.
#include <sys/stat.h>

#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <yaml-cpp/yaml.h>

#include "bounded.h"
#include "child_process.h"
#include "cli_programs.h"
#include "resources.h"
#include "write_killer.h"

namespace ombrix::fault {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kAbsent = "<absent>";
// Each kill point is visited this many times per file kind.
constexpr int kPasses = 2;

std::string contentOf(const std::string& path) { return fs::exists(path) ? testing::readFile(path) : kAbsent; }

void writeFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every version a file may hold after a kill.
using Versions = std::map<std::string, std::set<std::string>>;

// Kill points for writes of up to `writes` files in one operation, then delays spread over the
// operation's usual length.
std::vector<KillPoint> killPoints(int writes, std::chrono::microseconds usual) {
  std::vector<KillPoint> out;
  for (int nth = 1; nth <= writes; ++nth)
    for (auto step : {KillPoint::Created, KillPoint::Written, KillPoint::Closed, KillPoint::Renamed})
      out.push_back({step, nth, {}});
  for (int i = 0; i < 6; ++i) out.push_back({KillPoint::Delay, 1, usual * i / 5});
  return out;
}

// Rounds of one agent each: started, signed in unless the killed command is the sign-in, killed
// during one command, its files checked.
class KillRounds {
 public:
  KillRounds(e2e::Session& s, std::vector<std::string> dirs) : s_(s), dirs_(std::move(dirs)) {}

  void startAgent() {
    ASSERT_TRUE(s_.startAgent({"--headless"})) << s_.log();
  }
  void signIn() {
    auto login = ombrix(s_, {"auth", "login", "--yes"});
    ASSERT_EQ(login.status, 0) << login.err << s_.log();
  }

  // `ombrix args` without a kill: how long it takes.
  std::chrono::microseconds timed(const std::vector<std::string>& args) {
    auto begin = std::chrono::steady_clock::now();
    auto r = ombrix(s_, args);
    EXPECT_EQ(r.status, 0) << r.err << s_.log();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
  }

  // Runs `ombrix args` and kills the agent at point; the command must end, the agent is gone.
  // A sign-in that lost its agent while waiting keeps polling for its whole window (a restarted
  // agent may still complete it): with `pollsOn` such a command is stopped instead of awaited.
  void killDuring(const std::vector<std::string>& args, const KillPoint& point, bool pollsOn = false) {
    ASSERT_TRUE(processAlive(s_.agentPid())) << "no agent to kill";
    std::vector<std::string> argv{testing::buildDir() + "/ombrix"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::unique_ptr<testing::ChildProcess> command;
    std::string what = killAt(
        s_.agentPid(), dirs_, point, [&] { command = std::make_unique<testing::ChildProcess>(argv, s_.env(), s_.home()); },
        20s);
    ++kills_[what.substr(0, what.find(" ("))];
    EXPECT_EQ(what.find("never came"), std::string::npos) << "the file was not replaced through a temporary beside it";
    if (pollsOn && !command->wait(2s)) {
      EXPECT_THAT(command->out(), HasSubstr("Waiting...")) << "only the wait for the sign-in goes on";
      command->signal(SIGTERM);
    }
    EXPECT_TRUE(command->wait(30s)) << "the command outlived the agent";
    EXPECT_EQ(s_.stopAgent(), -1) << "killed by a signal";
  }

  // Each file holds one of its whole versions.
  void expectWhole(const Versions& versions) {
    for (auto& [path, allowed] : versions) {
      std::string now = contentOf(path);
      EXPECT_TRUE(allowed.contains(now)) << path << " is none of its whole versions:\n" << now;
    }
    strays_ = 0;
    for (auto& d : dirs_) strays_ += static_cast<int>(temporaryFiles(d).size());
  }

  // round(point) for each point, kPasses times over; stops at a fatal failure.
  void each(const std::vector<KillPoint>& points, const std::function<void(const KillPoint&)>& round) {
    for (int pass = 0; pass < kPasses; ++pass) {
      for (auto& point : points) {
        SCOPED_TRACE("round " + std::to_string(++rounds_) + ", killed " + point.describe());
        round(point);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }

  int rounds() const { return rounds_; }
  std::string report() const {
    std::string out;
    for (auto& [what, n] : kills_) out += "  " + std::to_string(n) + " x killed " + what + "\n";
    return out + "  temporaries left beside the files: " + std::to_string(strays_) + "\n";
  }

 private:
  e2e::Session& s_;
  std::vector<std::string> dirs_;
  std::map<std::string, int> kills_;
  int strays_ = 0, rounds_ = 0;
};

const std::string kUserKubeconfig = R"(apiVersion: v1
kind: Config
clusters:
- name: home
  cluster:
    server: https://127.0.0.1:9
contexts:
- name: home
  context:
    cluster: home
    user: me
current-context: home
users:
- name: me
  user:
    token: my-own-token
)";

TEST(KillDuringWrite, KubeconfigIsAlwaysWholeWhenTheAgentDiesDuringConnectOrDisconnect) {
  e2e::Session s(stateWith(resource("k8s1", "kubernetes", 6443)));
  ASSERT_FALSE(s.apiUrl().empty());
  std::string kubeconfig = s.home() + "/.kube/config";
  writeFile(kubeconfig, kUserKubeconfig);
  ::chmod(kubeconfig.c_str(), 0640);
  KillRounds rounds(s, {s.home() + "/.kube"});

  // The whole versions: the user's own, ours added, ours taken out again.
  rounds.startAgent();
  rounds.signIn();
  auto usual = rounds.timed({"connect", "k8s1"});
  std::string connected = contentOf(kubeconfig);
  usual = std::max(usual, rounds.timed({"disconnect", "k8s1"}));
  std::string disconnected = contentOf(kubeconfig);
  ASSERT_NE(connected, disconnected);
  for (auto& text : {connected, disconnected}) EXPECT_NO_THROW(YAML::Load(text)) << text;
  Versions versions{{kubeconfig, {kUserKubeconfig, connected, disconnected}}};
  EXPECT_EQ(s.stopAgent(), 0);

  rounds.each(killPoints(1, usual), [&](const KillPoint& point) {
    rounds.startAgent();
    rounds.signIn();
    // Whatever the last kill left decides: ours in place are taken out, else added.
    bool isConnected = contentOf(kubeconfig) == connected;
    rounds.killDuring({isConnected ? "disconnect" : "connect", "k8s1"}, point);
    rounds.expectWhole(versions);
    struct stat st{};
    ASSERT_EQ(::stat(kubeconfig.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  });
  if (HasFatalFailure()) return;
  std::cout << "kubeconfig, " << rounds.rounds() << " kills:\n" << rounds.report();

  // A restarted agent works on what is left.
  rounds.startAgent();
  rounds.signIn();
  if (contentOf(kubeconfig) != connected) {
    EXPECT_EQ(ombrix(s, {"connect", "k8s1"}).status, 0) << s.log();
  }
  EXPECT_EQ(contentOf(kubeconfig), connected);
  auto off = ombrix(s, {"disconnect", "k8s1"});
  EXPECT_EQ(off.status, 0) << off.err << s.log();
  EXPECT_EQ(contentOf(kubeconfig), disconnected);
  EXPECT_EQ(s.stopAgent(), 0);
}

const std::string kUserSshConfig = "# my own hosts\nHost myhost\n    HostName 192.0.2.10\n    User me\n";

TEST(KillDuringWrite, SshConfigurationIsAlwaysWholeWhenTheAgentDiesDuringConnect) {
  e2e::Session s(stateWith(resource("host1", "ssh", 2201)));
  ASSERT_FALSE(s.apiUrl().empty());
  std::string userConfig = s.home() + "/.ssh/config";
  std::string managed = s.home() + "/.ombrix/ssh_config";
  std::string key = s.home() + "/.ombrix/id_rsa";
  auto reset = [&] {
    writeFile(userConfig, kUserSshConfig);
    fs::remove(managed);
  };
  reset();
  fs::create_directories(s.home() + "/.ombrix");
  KillRounds rounds(s, {s.home() + "/.ssh", s.home() + "/.ombrix"});

  rounds.startAgent();
  rounds.signIn();
  std::string keyText = contentOf(key);
  ASSERT_NE(keyText, kAbsent);
  auto usual = rounds.timed({"connect", "host1"});
  std::string withBlock = contentOf(userConfig), withHost = contentOf(managed);
  EXPECT_THAT(withBlock, HasSubstr("Include ~/.ombrix/ssh_config\n"));
  EXPECT_THAT(withHost, HasSubstr("Host ombrix-host1\n"));
  const std::string header = "# This file is managed by Ombrix. Do not hand-edit.\n";
  Versions versions{{userConfig, {kUserSshConfig, withBlock}},
                    {managed, {kAbsent, header, withHost}},
                    {key, {keyText}}};
  EXPECT_EQ(s.stopAgent(), 0);

  // Connecting from scratch writes three times: the user's file, our file's header, the host.
  rounds.each(killPoints(3, usual), [&](const KillPoint& point) {
    reset();
    rounds.startAgent();
    rounds.signIn();
    rounds.killDuring({"connect", "host1"}, point);
    rounds.expectWhole(versions);
  });
  if (HasFatalFailure()) return;
  std::cout << "SSH configuration, " << rounds.rounds() << " kills:\n" << rounds.report();

  // A restarted agent finishes the job from whatever the last kill left.
  rounds.startAgent();
  rounds.signIn();
  auto connect = ombrix(s, {"connect", "host1"});
  EXPECT_EQ(connect.status, 0) << connect.err << s.log();
  EXPECT_EQ(contentOf(userConfig), withBlock);
  EXPECT_EQ(contentOf(managed), withHost);
  EXPECT_EQ(s.stopAgent(), 0);
}

const std::string kUserAwsCredentials = "[default]\naws_access_key_id = AKIDUSER\naws_secret_access_key = user-secret\n";
const std::string kUserAwsConfig = "[default]\nregion = eu-west-1\noutput = json\n";

TEST(KillDuringWrite, AwsFilesAreAlwaysWholeWhenTheAgentDiesDuringTheCredentialsFetch) {
  e2e::Session s;
  ASSERT_FALSE(s.apiUrl().empty());
  std::string credentials = s.home() + "/.aws/credentials";
  std::string config = s.home() + "/.aws/config";
  auto reset = [&] {
    writeFile(credentials, kUserAwsCredentials);
    writeFile(config, kUserAwsConfig);
  };
  reset();
  KillRounds rounds(s, {s.home() + "/.aws"});

  rounds.startAgent();
  auto usual = rounds.timed({"auth", "login", "--yes"});
  std::string newCredentials = contentOf(credentials), newConfig = contentOf(config);
  EXPECT_THAT(newCredentials, HasSubstr("[ombrix]\n"));
  EXPECT_THAT(newConfig, HasSubstr("[profile ombrix]\n"));
  Versions versions{{credentials, {kUserAwsCredentials, newCredentials}}, {config, {kUserAwsConfig, newConfig}}};
  EXPECT_EQ(s.stopAgent(), 0);

  // The sign-in writes the credentials, then the config; delays only land before, so few.
  rounds.each(killPoints(2, usual), [&](const KillPoint& point) {
    reset();
    rounds.startAgent();
    rounds.killDuring({"auth", "login", "--yes"}, point, true);
    rounds.expectWhole(versions);
    // Never the config without the credentials: they are written in that order.
    if (contentOf(config) == newConfig) {
      EXPECT_EQ(contentOf(credentials), newCredentials);
    }
  });
  if (HasFatalFailure()) return;
  std::cout << "AWS files, " << rounds.rounds() << " kills:\n" << rounds.report();

  rounds.startAgent();
  rounds.signIn();
  EXPECT_EQ(contentOf(credentials), newCredentials);
  EXPECT_EQ(contentOf(config), newConfig);
  EXPECT_EQ(s.stopAgent(), 0);
}

}  // namespace
}  // namespace ombrix::fault
