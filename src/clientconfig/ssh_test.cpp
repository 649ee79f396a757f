/*
 * Exercises the code that writes host entries for the SSH client: the block put into the user's
 * own config, the separate managed file, and the remote commands for cloud targets. Tests build an
 * entry, run ConfigureSSH on paths below a temporary home and compare the resulting files as text.
 * Where ssh is installed they also ask the client how it reads the managed file, which shows that
 * quoting and layout mean what was intended. The failure tests take a copy of the managed file
 * first and require that it stays identical.
 */
#include "clientconfig/ssh.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "clientconfig/ssh_oracle.h"
#include "core/log.h"
#include "core/process.h"
#include "temp_home.h"

namespace ombrix::clientconfig::ssh {
namespace {

using ombrix::testing::readFile;

// Sets the mode after writing, so tests can start from a private file (0600) and check that it
// stays private.
void writeFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
  ::chmod(path.c_str(), mode);
}

// The mask drops the file type bits, so the result compares directly with a mode such as 0644.
mode_t modeOf(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Sample identifiers. The last part of the task ARN, "0abc", reappears in the expected ECS alias,
// and the region "us-east-2" in the expected ECS command.
constexpr const char* kEc2Arn = "arn:aws:ec2:eu-west-1:123456789012:instance/i-0abc";
constexpr const char* kClusterArn = "arn:aws:ecs:us-east-2:123456789012:cluster/prod";
constexpr const char* kTaskArn = "arn:aws:ecs:us-east-2:123456789012:task/prod/0abc";

class SSHTest : public ::testing::Test {
 protected:
  SSHTest() {
    // Log output is switched off for the test and sent back to standard error in the destructor.
    log::install({});
    home_.apply();
    paths_ = SSHConfigPaths::ForHome(home_.home());
    // ForHome is followed by overrides for the system paths, so that the machine's real SSH
    // configuration cannot cause a conflict or hide one.
    paths_.SystemConfig = home_.home() + "/etc-ssh/ssh_config";
    paths_.SystemDir = home_.home() + "/etc-ssh";
  }

  // The basic entry has no Provider and stands for an ordinary host. Tests for cloud targets set
  // Provider and replace the resource host name with an ARN.
  SSHConfigEntry entry(const std::string& name = "db1") const {
    SSHConfigEntry e;
    e.ResourceName = name;
    e.HostName = "conn.example";
    e.Port = "8443";
    e.User = "alice";
    e.IdentityFile = home_.home() + "/.ombrix/id_rsa";
    e.ResourceHostName = "10.0.0.5";
    return e;
  }
  // Builds on entry(): the cluster ARN takes the place of the resource host name, and the task,
  // container and runtime fields are filled in as well.
  SSHConfigEntry ecs() const {
    SSHConfigEntry e = entry("svc");
    e.Provider = "aws-ecs";
    e.ResourceHostName = kClusterArn;
    e.ECSTaskARN = kTaskArn;
    e.ECSContainerName = "web";
    e.ECSRuntimeID = "0abc-123";
    return e;
  }
  std::string managed() const { return readFile(paths_.ManagedConfig); }
  // The SSH client's view of a host in the managed file.
  std::map<std::string, std::string> oracle(const std::string& alias) {
    // Returns the client's settings under lower-case keywords. Reading a missing key with [] gives
    // an empty string, so tests that expect a setting to be absent use count() instead.
    auto g = testutil::sshG(paths_.ManagedConfig, alias, home_.env());
    EXPECT_TRUE(g) << "ssh -G refused " << managed();
    return g ? *g : std::map<std::string, std::string>{};
  }
  bool haveSsh() const { return process::which("ssh").has_value(); }

  ~SSHTest() override { log::install({log::standardError()}); }

  ombrix::testing::TempHome home_;
  SSHConfigPaths paths_;
};

// The comparison is exact: "ORG_LOCAL" in capitals and an empty organisation both get the prefixed
// alias. The prefix keeps such entries apart from bare host names the user may have defined.
TEST_F(SSHTest, HostPatternIsTheNameOnlyForBuiltInOrganisations) {
  struct Case {
    std::string org, alias;
  } cases[] = {
      {"org_local", "db1"},
      {"42c25a17-a717-4ca7-97e1-10f3b3c3d0d2", "db1"},
      {"org_01k5weckyzevn9g1k509xa8mkz", "db1"},
      {"org_other", "ombrix-db1"},
      {"", "ombrix-db1"},
      {"ORG_LOCAL", "ombrix-db1"},
  };
  for (const auto& c : cases) EXPECT_EQ(CreateOmbrixHostPattern(c.org, "db1"), c.alias) << c.org;
}

// Other tests compare files with these same constants and would still pass if a constant were
// changed by accident. The sizes catch that.
TEST_F(SSHTest, FixedTextsHaveTheirSizes) {
  EXPECT_EQ(kManagedBlock.size(), 119u);
  EXPECT_EQ(kManagedFileHeader.size(), 52u);
}

TEST_F(SSHTest, NewUserGetsTheManagedBlockAndFile) {
  // Under this umask new files would come out as 0600 and directories as 0700, so the modes
  // expected below show that they are set explicitly. The umask belongs to the whole process and
  // is restored before the first ASSERT, which could leave the function early.
  mode_t old = ::umask(077);
  auto s = ConfigureSSH("org_local", entry(), paths_);
  ::umask(old);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(readFile(paths_.UserConfig), kManagedBlock);
  EXPECT_EQ(modeOf(paths_.UserConfig), 0644u);
  EXPECT_EQ(modeOf(home_.home() + "/.ssh"), 0755u);
  EXPECT_EQ(modeOf(home_.home() + "/.ombrix"), 0755u);
  EXPECT_EQ(modeOf(paths_.ManagedConfig), 0644u);
  // Without a provider, a new entry's user is the login name joined to the resource name with "+",
  // and there is no RemoteCommand line.
  EXPECT_EQ(managed(), std::string(kManagedFileHeader) +
                           "Host db1\n"
                           "  HostName conn.example\n"
                           "  Port 8443\n"
                           "  User alice+db1\n"
                           "  IdentityFile " + home_.home() + "/.ombrix/id_rsa\n"
                           "  RequestTTY yes\n");
  // The checks on files and modes have already run at this point; only the comparison with the
  // client is skipped.
  if (!haveSsh()) GTEST_SKIP() << "ssh is not installed";
  auto g = oracle("db1");
  EXPECT_EQ(g["hostname"], "conn.example");
  EXPECT_EQ(g["port"], "8443");
  EXPECT_EQ(g["user"], "alice+db1");
  EXPECT_EQ(g["identityfile"], home_.home() + "/.ombrix/id_rsa");
  // The client prints "true" for a RequestTTY of "yes".
  EXPECT_EQ(g["requesttty"], "true");
  EXPECT_EQ(g.count("remotecommand"), 0u);
}

// The block belongs in front because keywords ahead of the first Host or Match line apply to all
// hosts, while text added at the end would fall under "Host work". The second call must find the
// marker and change nothing, and the file keeps its mode 0600.
TEST_F(SSHTest, ManagedBlockIsAddedOnceInFrontOfTheUsersFile) {
  const std::string mine = "Host work\n\tHostName=work.example # mine\n";
  writeFile(paths_.UserConfig, mine, 0600);
  ASSERT_TRUE(checkAndAddOmbrixBlock(paths_.UserConfig));
  EXPECT_EQ(readFile(paths_.UserConfig), std::string(kManagedBlock) + mine);
  EXPECT_EQ(modeOf(paths_.UserConfig), 0600u);
  ASSERT_TRUE(checkAndAddOmbrixBlock(paths_.UserConfig));
  EXPECT_EQ(readFile(paths_.UserConfig), std::string(kManagedBlock) + mine);

  // The marker anywhere, even in a comment further down, counts.
  const std::string marked = "Host a\n  HostName b\n# START OMBRIX-MANAGED BLOCK (moved)\n";
  writeFile(paths_.UserConfig, marked);
  ASSERT_TRUE(checkAndAddOmbrixBlock(paths_.UserConfig));
  EXPECT_EQ(readFile(paths_.UserConfig), marked);

  // A file that cannot be read is an error and stays as it is.
  std::filesystem::remove(paths_.UserConfig);
  // A directory in place of the file makes reading fail even for root, which file permissions
  // would not do.
  std::filesystem::create_directories(paths_.UserConfig);
  auto s = checkAndAddOmbrixBlock(paths_.UserConfig);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "read " + paths_.UserConfig + ": is a directory");
}

// Once the file exists neither its content nor its mode is touched, even when the header is not
// there.
TEST_F(SSHTest, ManagedFileIsCreatedOnceWithItsHeader) {
  ASSERT_TRUE(createOmbrixConfigFile(paths_.ManagedConfig));
  EXPECT_EQ(managed(), kManagedFileHeader);
  writeFile(paths_.ManagedConfig, "# mine\n", 0600);
  ASSERT_TRUE(createOmbrixConfigFile(paths_.ManagedConfig));
  EXPECT_EQ(managed(), "# mine\n");
  EXPECT_EQ(modeOf(paths_.ManagedConfig), 0600u);
}

TEST_F(SSHTest, OtherOrganisationsGetThePrefixedAlias) {
  ASSERT_TRUE(ConfigureSSH("org_acme", entry(), paths_));
  EXPECT_NE(managed().find("Host ombrix-db1\n"), std::string::npos) << managed();
  // Adding a second resource must leave the first entry in the file.
  ASSERT_TRUE(ConfigureSSH("org_acme", entry("db2"), paths_));
  EXPECT_NE(managed().find("Host ombrix-db1\n"), std::string::npos);
  EXPECT_NE(managed().find("Host ombrix-db2\n"), std::string::npos);
  if (!haveSsh()) GTEST_SKIP() << "ssh is not installed";
  EXPECT_EQ(oracle("ombrix-db2")["user"], "alice+db2");
  // The bare name is not defined anywhere, so the client falls back to the alias as host name.
  EXPECT_EQ(oracle("db2")["hostname"], "db2");
}

// The entry is found by one pattern among several on the Host line, and only the first block
// naming it is edited, which is the one whose values the client uses. Existing lines keep their
// indentation, spelling and separator, as in "hostname = " and "Port=".
TEST_F(SSHTest, UpdatesAnExistingEntryInPlace) {
  writeFile(paths_.ManagedConfig,
            "# This file is managed by Ombrix. Do not hand-edit.\n"
            "Host other\n"
            "  HostName other.example\n"
            "Host first db1 ombrix-x\n"
            "    hostname = old.example\n"
            "\tPort=22\n"
            "  # a note\n"
            "  RequestTTY no\n"
            "  RemoteCommand echo stale\n"
            "  RemoteCommand echo stale too\n"
            "\n"
            "Host db1\n"
            "  HostName second.block\n");
  ASSERT_TRUE(ConfigureSSH("org_local", entry(), paths_));
  // Both stale RemoteCommand lines go because this entry has no provider, while the RequestTTY the
  // user changed stays "no". Missing keywords are added without indentation behind the last line
  // with content, ahead of the blank line that separates the blocks.
  EXPECT_EQ(managed(),
            "# This file is managed by Ombrix. Do not hand-edit.\n"
            "Host other\n"
            "  HostName other.example\n"
            "Host first db1 ombrix-x\n"
            "    hostname = conn.example\n"
            "\tPort=8443\n"
            "  # a note\n"
            "  RequestTTY no\n"
            "User alice\n"
            "IdentityFile " + home_.home() + "/.ombrix/id_rsa\n"
            "\n"
            "Host db1\n"
            "  HostName second.block\n");
  if (!haveSsh()) GTEST_SKIP() << "ssh is not installed";
  auto g = oracle("db1");
  EXPECT_EQ(g["hostname"], "conn.example");
  EXPECT_EQ(g["port"], "8443");
  EXPECT_EQ(g["user"], "alice");
  EXPECT_EQ(g.count("remotecommand"), 0u);
}

TEST_F(SSHTest, Ec2EntryRunsTheConnectCommand) {
  SSHConfigEntry e = entry("box");
  e.Provider = "aws-ec2";
  e.ResourceHostName = kEc2Arn;
  ASSERT_TRUE(ConfigureSSH("org_local", e, paths_));
  const std::string command = std::string("ombrix connect ec2 --instance-arn ") + kEc2Arn;
  // EC2 entries log in with the plain user name, without the "+box" suffix an ordinary new entry
  // would get.
  EXPECT_NE(managed().find("  User alice\n  IdentityFile"), std::string::npos) << managed();
  EXPECT_NE(managed().find("  RemoteCommand " + command + "\n"), std::string::npos) << managed();

  // A later connect with another instance updates the line; without one it gets appended.
  writeFile(paths_.ManagedConfig, "Host box\n  HostName x\n  Port 1\n  User u\n  IdentityFile f\n");
  ASSERT_TRUE(ConfigureSSH("org_local", e, paths_));
  // The four existing lines are updated in place. RemoteCommand had no line to update, so it is
  // added at the end of the block.
  EXPECT_EQ(managed(), "Host box\n  HostName conn.example\n  Port 8443\n  User alice\n  IdentityFile " +
                           e.IdentityFile + "\nRemoteCommand " + command + "\n");
  if (!haveSsh()) GTEST_SKIP() << "ssh is not installed";
  EXPECT_EQ(oracle("box")["remotecommand"], command);
}

TEST_F(SSHTest, EcsTargetGetsItsOwnAliasAndCommand) {
  ASSERT_TRUE(ConfigureSSH("org_local", ecs(), paths_));
  const std::string command = std::string("ombrix connect ecs --region us-east-2 --cluster-arn ") + kClusterArn +
                              " --task-arn " + kTaskArn + " --container web --runtime-id 0abc-123";
  // The alias joins resource name, task id and container name, so several containers of one
  // service can have entries side by side.
  EXPECT_NE(managed().find("Host svc-0abc-web\n"), std::string::npos) << managed();
  EXPECT_NE(managed().find("  RemoteCommand " + command + "\n"), std::string::npos) << managed();
  if (!haveSsh()) GTEST_SKIP() << "ssh is not installed";
  auto g = oracle("svc-0abc-web");
  EXPECT_EQ(g["remotecommand"], command);
  EXPECT_EQ(g["user"], "alice");
  EXPECT_EQ(g["requesttty"], "true");
}

// Values from outside end up in two languages at once: the config file, where a line break would
// start a new keyword, and a shell command. The first part checks quoting for values that can be
// written, the second that the others are refused.
TEST_F(SSHTest, OutsideValuesCannotChangeTheCommandOrAddLines) {
  SSHConfigEntry e = ecs();
  e.ECSRuntimeID = "50%'x;$(id)\\";
  e.IdentityFile = home_.home() + "/my keys/id %rsa";
  ASSERT_TRUE(ConfigureSSH("org_local", e, paths_));
  if (haveSsh()) {
    auto g = oracle("svc-0abc-web");
    EXPECT_EQ(g["remotecommand"], std::string("ombrix connect ecs --region us-east-2 --cluster-arn ") + kClusterArn +
                                      " --task-arn " + kTaskArn +
                                      " --container web --runtime-id '50%'\\''x;$(id)'\\\\''");
    // Shown before token expansion, which turns "%%" into "%" when the key is loaded.
    EXPECT_EQ(g["identityfile"], home_.home() + "/my keys/id %%rsa");
  }

  // Everything from here on is refused, and the single comparison at the end covers all of these
  // calls.
  const std::string before = managed();
  for (auto field : {&SSHConfigEntry::HostName, &SSHConfigEntry::User, &SSHConfigEntry::ResourceName}) {
    SSHConfigEntry bad = entry();
    // The member pointer puts the same injected line into each field in turn; each one has to be
    // caught by itself.
    bad.*field += "\n  ProxyCommand evil";
    auto s = ConfigureSSH("org_local", bad, paths_);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text().find("contains a control character"), std::string::npos) << s.error().text();
  }
  // "=22" would read back as the pattern "22": the "=" is taken for the separator.
  for (std::string name : {"my db", "a;b", "$(id)", "x*", "-oProxyCommand=evil", "=22"}) {
    // "my db" would become two patterns, "x*" would also match other hosts, and a leading "-"
    // would look like an option on the ssh command line.
    auto s = ConfigureSSH("org_local", entry(name), paths_);
    ASSERT_FALSE(s) << name;
    EXPECT_EQ(s.error().text(), "invalid host pattern: " + name);
  }
  EXPECT_EQ(managed(), before);
}

// Each case fails while the entry is being composed, so nothing may have been written by then. The
// names differ from "db1", which makes these additions; a case further down repeats one failure as
// an update.
TEST_F(SSHTest, FailuresLeaveTheManagedFileAsItWas) {
  ASSERT_TRUE(ConfigureSSH("org_local", entry(), paths_));
  const std::string before = managed();
  struct Case {
    std::string name;
    SSHConfigEntry e;
    std::string error;
  } cases[] = {
      {"task arn of two parts", ecs(), std::string("invalid ECS task ARN: arn:aws:ecs:us-east-2:1:task/0abc")},
      {"task arn that is no arn", ecs(), "arn: invalid prefix"},
      {"task arn too short", ecs(), "arn: not enough sections"},
      {"resource host that is no arn", entry("h1"), "invalid resource host name: 10.0.0.5"},
      {"unknown service", entry("h2"), "unknown service: s3"},
  };
  // The fields are set here by index, so the order of the table and of these lines has to stay in
  // step. The first ARN is well formed, but its "task/0abc" lacks the cluster part that
  // "task/prod/0abc" has. The next two already fail as ARNs.
  cases[0].e.ECSTaskARN = "arn:aws:ecs:us-east-2:1:task/0abc";
  cases[1].e.ECSTaskARN = "task/prod/0abc";
  cases[2].e.ECSTaskARN = "arn:aws:ecs:us-east-2";
  cases[3].e.Provider = "aws-ec2";
  cases[4].e.Provider = "aws-s3";
  cases[4].e.ResourceHostName = "arn:aws:s3:::bucket";
  for (const auto& c : cases) {
    auto s = ConfigureSSH("org_local", c.e, paths_);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().text(), c.error) << c.name;
    EXPECT_EQ(managed(), before) << c.name;
  }

  // The same failure through an existing entry.
  SSHConfigEntry existing = entry();
  // "db1" is in the file already, so this goes through the update of a block instead of the
  // addition of one.
  existing.Provider = "aws-ec2";
  auto s = ConfigureSSH("org_local", existing, paths_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "invalid resource host name: 10.0.0.5");
  EXPECT_EQ(managed(), before);

  // A managed file the client could not read either is reported, not rewritten.
  const std::string broken = before + "Host z\n  HostName \"open\n";
  writeFile(paths_.ManagedConfig, broken);
  s = ConfigureSSH("org_local", entry(), paths_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), paths_.ManagedConfig + " line 9: invalid quotes");
  EXPECT_EQ(managed(), broken);
}

// A bare alias is refused when the user's or the system's configuration already gives it a
// HostName, because the client would have two competing definitions. Wildcards, Match blocks and
// included files count as well. A block that sets only other keywords, or excludes the name with
// "!", does not.
TEST_F(SSHTest, BareAliasesDefinedByTheUserOrTheSystemConflict) {
  struct Case {
    std::string name, user, system, extra;
    bool conflict;
  } cases[] = {
      {"wildcard host sets HostName", "Host *\n  HostName jump.example\n", "", "", true},
      {"exact host", "Host x db1 y\n  HostName=mine\n", "", "", true},
      {"negated", "Host * !db1\n  HostName all.others\n", "", "", false},
      {"only other keywords", "Host db1\n  User me\n", "", "", false},
      {"through an include", "Include conf.d/*.conf\n", "", "Host db?\n  HostName inc\n", true},
      {"system file", "", "Host db1\n  HostName sys\n", "", true},
      {"match block", "Match originalhost db1\n  HostName m\n", "", "", true},
      {"none", "", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from an empty home, which also removes the system file of the case before,
    // since that lies below the home too.
    std::filesystem::remove_all(home_.home());
    std::filesystem::create_directories(home_.home());
    if (!c.user.empty()) writeFile(paths_.UserConfig, c.user);
    if (!c.system.empty()) writeFile(paths_.SystemConfig, c.system);
    if (!c.extra.empty()) writeFile(home_.home() + "/.ssh/conf.d/a.conf", c.extra);
    auto s = ConfigureSSH("org_local", entry(), paths_);
    if (c.conflict) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text(),
                "resource name db1 already exists in SSH config but is not managed by Ombrix. Please remove the "
                "existing entry and try again");
      // Both files are prepared before the conflict is found, so after a refusal the managed file
      // holds its header and no entry.
      EXPECT_EQ(managed(), kManagedFileHeader);
      EXPECT_TRUE(readFile(paths_.UserConfig).starts_with(kManagedBlock));
    } else {
      ASSERT_TRUE(s) << s.error().text();
    }
    // Prefixed aliases are never checked.
    EXPECT_TRUE(ConfigureSSH("org_acme", entry(), paths_));
  }
}

TEST_F(SSHTest, ComposesRemoteCommands) {
  SSHConfigEntry e = ecs();
  auto c = composeRemoteCommand(e);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, std::string("ombrix connect ecs --region us-east-2 --cluster-arn ") + kClusterArn + " --task-arn " +
                    kTaskArn + " --container web --runtime-id 0abc-123");
  // Provider still says ECS here and the task fields are still filled in. The command follows the
  // service named in the ARN, so an EC2 ARN gives the EC2 command and the ECS fields play no part.
  e.ResourceHostName = kEc2Arn;
  EXPECT_EQ(*composeRemoteCommand(e), std::string("ombrix connect ec2 --instance-arn ") + kEc2Arn);
}

}  // namespace
}  // namespace ombrix::clientconfig::ssh
