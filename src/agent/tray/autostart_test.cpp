/*
 * These tests run the autostart functions on real files in a temporary home and check the results
 * with stat, file contents and error texts. Each test starts with XDG_CONFIG_HOME unset, so the
 * entry belongs under .config in that home unless the test sets the variable. Expected contents
 * come from autostartEntry, whose own quoting is checked separately against literal lines.
 */
#include "agent/tray/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "temp_home.h"

namespace ombrix::agent::tray {
namespace {

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    // An XDG_CONFIG_HOME inherited from the developer's session would otherwise send the entry
    // outside the temporary home.
    home.apply();
    ::unsetenv("XDG_CONFIG_HOME");
  }
  std::string entryPath() { return home.home() + "/.config/autostart/ombrix-agent.desktop"; }
  void write(const std::string& text) {
    // An ofstream does not create missing folders and would fail silently here.
    std::filesystem::create_directories(std::filesystem::path(entryPath()).parent_path());
    std::ofstream(entryPath(), std::ios::binary | std::ios::trunc) << text;
  }
  ombrix::testing::TempHome home;
};

// A blank or relative XDG_CONFIG_HOME counts as unset, and a blank HOME does too.
TEST_F(Autostart, EntryPathFollowsTheConfigFolder) {
  struct Case {
    const char* config;  // nullptr: unset
    const char* homeDir;
    const char* want;  // nullptr: the error
  } cases[] = {
      {"/cfg", "/h", "/cfg/autostart/ombrix-agent.desktop"},
      {nullptr, "/h", "/h/.config/autostart/ombrix-agent.desktop"},
      {"  ", "/h", "/h/.config/autostart/ombrix-agent.desktop"},
      {"relative/cfg", "/h", "/h/.config/autostart/ombrix-agent.desktop"},
      {nullptr, nullptr, nullptr},
      {"", " \t", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config ? c.config : "(unset)");
    // Both variables are set or cleared on each pass, so no case inherits from the one before.
    c.config ? ::setenv("XDG_CONFIG_HOME", c.config, 1) : ::unsetenv("XDG_CONFIG_HOME");
    c.homeDir ? ::setenv("HOME", c.homeDir, 1) : ::unsetenv("HOME");
    auto path = startupScriptPath();
    if (c.want) {
      ASSERT_TRUE(path) << path.error().text();
      EXPECT_EQ(*path, c.want);
    } else {
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error().text(), "XDG_CONFIG_HOME and HOME are not set");
      // With no path to work on, enabling fails and the query answers false.
      EXPECT_FALSE(enableAutostart());
      EXPECT_FALSE(isAutostartEnabled());
    }
  }
}

// In the last case the single backslash becomes two by Exec quoting and four by string escaping.
// The percent sign is doubled because a single one starts a field code.
TEST_F(Autostart, ExecLineQuotesThePath) {
  struct Case {
    const char* exe;
    const char* exec;
  } cases[] = {
      {"/usr/bin/ombrix", R"(Exec="/usr/bin/ombrix" agent)"},
      {"/opt/My Apps/ombrix", R"(Exec="/opt/My Apps/ombrix" agent)"},
      // Exec quoting first ("\$" etc.), then the desktop-entry string escapes (backslash doubled).
      {R"(/o/a"b$c`d\e%f)", R"(Exec="/o/a\\"b\\$c\\`d\\\\e%%f" agent)"},
  };
  for (const auto& c : cases) {
    auto entry = autostartEntry(c.exe);
    // The newlines on both sides demand a whole line, so extra text before or after Exec fails.
    EXPECT_NE(entry.find(std::string("\n") + c.exec + "\n"), std::string::npos) << entry;
  }
  EXPECT_TRUE(autostartEntry("/usr/bin/ombrix").starts_with("[Desktop Entry]\nType=Application\n"));
}

TEST_F(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  ::setenv("XDG_CONFIG_HOME", (home.home() + "/cfg/deeper").c_str(), 1);
  ASSERT_FALSE(isAutostartEnabled());
  // Neither cfg nor deeper exists yet, so enabling has to create the whole chain of folders.
  ASSERT_TRUE(enableAutostart());
  auto path = home.home() + "/cfg/deeper/autostart/ombrix-agent.desktop";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat((home.home() + "/cfg/deeper/autostart").c_str(), &st), 0);
  // The group and other write bits are masked out: a folder made 0775 under a loose umask passes
  // as well as 0755.
  EXPECT_EQ(st.st_mode & 0777 & ~0022, 0755u & ~0022);
  EXPECT_EQ(ombrix::testing::readFile(path), autostartEntry(*executablePath()));
  EXPECT_TRUE(isAutostartEnabled());
  ASSERT_TRUE(enableAutostart());  // again: replaced, still enabled
  EXPECT_TRUE(isAutostartEnabled());

  ASSERT_TRUE(disableAutostart());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(isAutostartEnabled());
  EXPECT_TRUE(disableAutostart());  // already gone
}

TEST_F(Autostart, HandEditedEntriesAreComparedByTheirText) {
  auto exe = executablePath();
  ASSERT_TRUE(exe);
  ASSERT_TRUE(exe->starts_with("/"));
  std::string ours = autostartEntry(*exe);
  std::string crlf;
  // Only the line endings differ from the written entry.
  for (char c : ours) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    const char* name;
    std::string text;
    bool enabled;
  } cases[] = {
      {"as written", ours, true},
      {"CRLF and a trailing blank line", crlf + "\r\n", true},
      {"surrounding white space", "\n  " + ours + "\t\n\n", true},
      {"another executable", autostartEntry("/usr/local/bin/other"), false},
      {"an extra key", ours + "Hidden=true\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    EXPECT_EQ(isAutostartEnabled(), c.enabled);
  }
}

// Both obstacles are of the wrong file type, so they also stop root, which permission bits would
// not.
TEST_F(Autostart, FailuresAreReportedNotHidden) {
  // A file where the folder should be.
  std::filesystem::create_directories(home.home() + "/.config");
  std::ofstream(home.home() + "/.config/autostart") << "x";
  auto st = enableAutostart();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().contains(home.home() + "/.config/autostart")) << st.error().text();
  EXPECT_FALSE(isAutostartEnabled());
  std::filesystem::remove(home.home() + "/.config/autostart");

  // A folder where the entry should be.
  std::filesystem::create_directories(entryPath() + "/inside");
  // The folder is not empty, so even a removal that accepts empty folders fails.
  auto off = disableAutostart();
  ASSERT_FALSE(off);
  EXPECT_TRUE(off.error().text().starts_with("remove " + entryPath() + ": ")) << off.error().text();
  EXPECT_FALSE(isAutostartEnabled());
}

}  // namespace
}  // namespace ombrix::agent::tray
