/*
 * Tests the pattern matcher directly and the resolver through files written below a temporary
 * home. The central test gives the same configuration to the installed ssh client and to the
 * resolver and compares host name, port and user for a range of hosts. Two more cover what that
 * comparison leaves out: where "~" and relative includes lead in each top-level file, and which
 * inputs are errors. Since the client uses the first value it reads, comparisons with it take only
 * the front of the resolver's list.
 */
#include "clientconfig/ssh_config_resolver.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "clientconfig/ssh_pattern.h"
#include "clientconfig/ssh_oracle.h"
#include "core/paths.h"
#include "core/process.h"
#include "temp_home.h"

namespace ombrix::clientconfig::ssh {
namespace {

// Creates missing parent directories and replaces old content, so a test can rewrite the same
// path. The mode is set explicitly and does not depend on the umask.
void writeFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
  ::chmod(path.c_str(), 0644);
}

// Continues behind the inserted text, so a replacement that contains the search string cannot loop
// forever.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

TEST(SSHPatternTest, MatchesWildcardsAndLists) {
  // "corp" fails against "*.corp" because the dot has to be there. In the long row no "c" ever
  // follows; a matcher that retried every combination of stars would need very long for it.
  struct Case {
    std::string text, pattern;
    bool match;
  } cases[] = {
      {"db", "db", true},     {"db", "DB", false},          {"db.corp", "*.corp", true},
      {"corp", "*.corp", false}, {"db1", "db?", true},      {"db12", "db?", false},
      {"a", "*", true},       {"", "*", true},              {"abcabd", "*ab?", true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchPattern(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
  EXPECT_EQ(MatchPatternList("db.corp", "*.corp,!x", false), 1);
  // The negated entry wins although "*.corp" has matched before it.
  EXPECT_EQ(MatchPatternList("db.corp", "*.corp,!db.*", false), -1);
  EXPECT_EQ(MatchPatternList("db", "a,b", false), 0);
  EXPECT_EQ(MatchPatternList("db", "A,DB", true), 1);
}

class SSHResolverTest : public ::testing::Test {
 protected:
  SSHResolverTest() { home_.apply(); }
  std::string dir() const { return home_.home() + "/cfg"; }
  // The system paths point below the temporary home, so the configuration of the machine running
  // the tests cannot add values.
  ResolveOptions options(const std::string& userConfig) const {
    ResolveOptions o;
    o.Home = home_.home();
    o.UserConfig = userConfig;
    o.SystemConfig = home_.home() + "/no-system-config";
    o.SystemDir = home_.home() + "/etc-ssh";
    return o;
  }
  // An empty optional means that no line applies, and callers then put in the client's default,
  // such as port 22.
  std::optional<std::string> first(const std::string& host, const std::string& keyword, const ResolveOptions& o) {
    auto values = ValuesFor(host, keyword, o);
    EXPECT_TRUE(values) << values.error().text();
    if (!values || values->empty()) return std::nullopt;
    return values->front();
  }
  ombrix::testing::TempHome home_;
};

// What the resolver finds must be what the SSH client uses (includes by absolute path, since
// the client takes "~" from the password database).
TEST_F(SSHResolverTest, AgreesWithTheSshClient) {
  if (!process::which("ssh")) GTEST_SKIP() << "ssh is not installed";
  // The trailing "Match all" gives a User to every host that has none by then. It also leaves the
  // included file in a matching state, which must not leak into the file that includes it.
  writeFile(dir() + "/inc/10-web.conf",
            "Host web\n  HostName web.included\n  Port 2201\n"
            "Match all\n  User fromincludematch\n");
  writeFile(dir() + "/inc/20-any.conf", "Host *.corp\n  HostName = corp.included\n");
  writeFile(dir() + "/inner.conf", "HostName inner.for-bastion\nPort 2200\n");
  // "Match all" stands before the Include because the lines would otherwise still belong to "Host
  // db". For "web" the included file supplies all three values. "db" keeps alice, set before the
  // Include, and db.example, its first HostName. "bastion" takes its name and port from an Include
  // inside its own block, and "mx" is shut out by the negated entry in "mail,!mx".
  const std::string config = replaceAll(
      "# user config\n"
      "Host db  \"quoted\"\n"
      "\tHOSTNAME=db.example\n"
      "    port   =  2222\n"
      "Host db\n"
      "  HostName second.wins-not\n"
      "  User=alice\n"
      "Match all\n"
      "Include @D@/inc/*.conf\n"
      "Host * !secret !*.corp\n"
      "  User wild\n"
      "Host secret\n"
      "  HostName secret.example\n"
      "Host bastion\n"
      "  Include @D@/inner.conf\n"
      "Host app?\n"
      "  HostName app.example\n"
      "Match originalhost mail exec false\n"
      "  HostName never.example\n"
      "Match host mail,!mx\n"
      "  HostName mail.example\n"
      "Match host db.example\n"
      "  User matched-by-hostname\n"
      "Match user wild host web*\n"
      "  Port 2300\n"
      "Match !all\n"
      "  HostName nobody\n",
      "@D@", dir());
  writeFile(dir() + "/config", config);
  auto o = options(dir() + "/config");
  const std::string localUser = paths::currentUser();
  for (std::string host : {"db", "quoted", "web", "x.corp", "secret", "bastion", "app1", "app12", "mail", "mx",
                           "other"}) {
    SCOPED_TRACE(host);
    auto oracle = testutil::sshG(dir() + "/config", host, home_.env());
    ASSERT_TRUE(oracle) << "ssh -G refused the file";
    // With no HostName the client reports the alias itself, with no Port 22, and with no User the
    // login name.
    EXPECT_EQ(first(host, "HostName", o).value_or(host), (*oracle)["hostname"]);
    EXPECT_EQ(first(host, "Port", o).value_or("22"), (*oracle)["port"]);
    EXPECT_EQ(first(host, "User", o).value_or(localUser), (*oracle)["user"]);
  }
}

TEST_F(SSHResolverTest, ReadsIncludesFromTheHomeAndTheSystemFile) {
  writeFile(home_.home() + "/.ssh/config",
            "Include ~/.ombrix/ssh_config\nInclude conf.d/*\nHost late\n  HostName late.user\n");
  writeFile(home_.home() + "/.ombrix/ssh_config", "Host managed\n  HostName managed.example\n");
  writeFile(home_.home() + "/.ssh/conf.d/a", "Host rel\n  HostName rel.example\n");
  writeFile(home_.home() + "/etc-ssh/ssh_config", "Include ssh_config.d/*.conf\nHost *\n  HostName sys.any\n");
  writeFile(home_.home() + "/etc-ssh/ssh_config.d/x.conf", "Host sysonly\n  HostName sys.only\n");
  auto o = options(home_.home() + "/.ssh/config");
  // Replaces the missing system file from options(), so that both top-level files take part.
  o.SystemConfig = home_.home() + "/etc-ssh/ssh_config";

  auto all = [&](const std::string& host) {
    auto v = ValuesFor(host, "hostname", o);
    EXPECT_TRUE(v) << v.error().text();
    return v ? *v : std::vector<std::string>{};
  };
  EXPECT_EQ(all("managed"), (std::vector<std::string>{"managed.example", "sys.any"}));
  // For "rel" the first included file ends in a Host block that does not match. The second Include
  // is still followed, because the state before the first one is restored.
  EXPECT_EQ(all("rel"), (std::vector<std::string>{"rel.example", "sys.any"}));
  EXPECT_EQ(all("late"), (std::vector<std::string>{"late.user", "sys.any"}));
  // Values from an included file stand where the Include line is, here ahead of the "Host *" block
  // below it.
  EXPECT_EQ(all("sysonly"), (std::vector<std::string>{"sys.only", "sys.any"}));

  // "~" is refused in the system file, as the client does.
  writeFile(home_.home() + "/etc-ssh/ssh_config", "Include ~/x\n");
  auto refused = ValuesFor("a", "HostName", o);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("line 1: bad include path ~/x"), std::string::npos) << refused.error().text();
}

TEST_F(SSHResolverTest, MissingFilesAreEmptyAndBrokenOnesAreErrors) {
  auto none = ValuesFor("a", "HostName", options(home_.home() + "/nothing"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  struct Case {
    // The second case includes itself until the depth limit stops it. In the third the wildcard
    // finds a directory, which exists but cannot be read as text, so it is an error and not
    // skipped.
    std::string config, error;
  } cases[] = {
      {"Host a\n  HostName \"x\n", "config line 2: invalid quotes"},
      {"Include @D@/config\n", "too many recursive configuration includes"},
      {"Include @D@/dir*\n", "read " + dir() + "/dir: is a directory"},
      {"Match host\n", "config line 1: missing argument for Match host"},
  };
  std::filesystem::create_directories(dir() + "/dir");
  for (const auto& c : cases) {
    writeFile(dir() + "/config", replaceAll(c.config, "@D@", dir()));
    auto v = ValuesFor("a", "HostName", options(dir() + "/config"));
    ASSERT_FALSE(v) << c.config;
    EXPECT_NE(v.error().text().find(c.error), std::string::npos) << v.error().text();
  }
}

}  // namespace
}  // namespace ombrix::clientconfig::ssh
