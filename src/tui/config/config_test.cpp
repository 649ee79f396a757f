/*
 * Checks loading and saving of the preferences against real files in a temporary home folder. The
 * fixture applies that home before each test, so the forms of Load and Save without a path end up
 * at the file path() names. Tests put raw text there with write() or let Save create it, then
 * compare the text, the permissions or the Config read back.
 */
#include "tui/config/config.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "temp_home.h"

namespace ombrix::tui::config {
namespace {

namespace fs = std::filesystem;

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override { home.apply(); }
  std::string path() const { return home.home() + "/.ombrix/config.toml"; }
  // Creates the folder itself, so a test can place a file before any call to the code under test.
  // Opening the stream truncates, so a second write replaces the first text.
  void write(const std::string& text) {
    fs::create_directories(home.home() + "/.ombrix");
    std::ofstream(path()) << text;
  }
  testing::TempHome home;
};

TEST_F(ConfigFile, LivesBesideTheSshKeyAndIsCreatedWithItsFolder) {
  auto p = DefaultConfigPath();
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(*p, path());
  EXPECT_TRUE(fs::is_directory(home.home() + "/.ombrix"));
}

TEST_F(ConfigFile, MissingFileGivesDefaults) {
  Config c;
  EXPECT_TRUE(Load(c));
  EXPECT_EQ(c, Config{});
}

TEST_F(ConfigFile, SavedValuesReadBackAndUnsetOnesAreLeftOut) {
  struct Case {
    Config conf;
    std::string text;
  };
  auto conf = [](std::optional<std::string> db, std::optional<bool> launch) {
    Config c;
    c.PostgresDb = std::move(db);
    c.LaunchCommands = launch;
    return c;
  };
  // The last case holds a quote, a backslash and a non-ASCII letter, so it covers both escaping
  // and text that must stay as it is.
  const std::vector<Case> cases{
      {conf(std::nullopt, std::nullopt), ""},
      {conf("mydb", std::nullopt), "postgres_db = \"mydb\"\n"},
      {conf(std::nullopt, false), "launch_commands = false\n"},
      {conf("db \"x\" \\ ü", true), "postgres_db = \"db \\\"x\\\" \\\\ ü\"\nlaunch_commands = true\n"},
  };
  // All cases save to the same file, so each also proves that the text before it is gone: a
  // leftover postgres_db line would break the third one.
  for (const auto& c : cases) {
    ASSERT_TRUE(Save(c.conf));
    std::ifstream in(path());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, c.text);
    Config back;
    ASSERT_TRUE(Load(back));
    EXPECT_EQ(back, c.conf) << text;
  }
  struct stat st{};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions, which must still be 0644 after
  // the repeated saves.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(ConfigFile, ExistingPermissionsAreKept) {
  // The file has to exist with its narrower mode before Save runs, since 0644 is meant for new
  // files only.
  write("");
  ::chmod(path().c_str(), 0600);
  ASSERT_TRUE(Save({"x", true}));
  struct stat st{};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The array is never closed, so the parser throws before any field is set and the Config still
// equals a fresh one.
TEST_F(ConfigFile, TextThatIsNotTomlFailsAndKeepsDefaults) {
  write("launch_commands = [true\nthis is not toml");
  Config c;
  auto st = Load(c);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("config.toml"), std::string::npos) << st.error().text();
  EXPECT_EQ(c, Config{});
  // Answering the question later replaces the broken file.
  ASSERT_TRUE(Save({std::nullopt, true}));
  Config back;
  EXPECT_TRUE(Load(back));
  EXPECT_EQ(back.LaunchCommands, true);
}

TEST_F(ConfigFile, AValueOfTheWrongTypeLeavesTheOtherRead) {
  // The wrong value comes second and is a string, not a boolean. The unknown key is never looked
  // up and so must not be what the error names.
  write("postgres_db = \"sales\"\nlaunch_commands = \"yes\"\nunknown = 1\n");
  Config c;
  auto st = Load(c);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("launch_commands"), std::string::npos);
  EXPECT_EQ(c.PostgresDb, "sales");
  EXPECT_EQ(c.LaunchCommands, std::nullopt);
}

// The TOML library asks whether non-ASCII characters are white space in many places, strings
// and the look-ahead over numbers included; none of them may go wrong.
TEST_F(ConfigFile, NonAsciiCharactersAnywhereReadOrFailCleanly) {
  struct Case {
    std::string text;
    std::optional<std::string> db;  // nullopt: the file is refused
  };
  const Case cases[] = {
      {"postgres_db = \"caf\xc3\xa9\"\n", "caf\xc3\xa9"},
      {"# caf\xc3\xa9\npostgres_db = 'caf\xc3\xa9'\n", "caf\xc3\xa9"},
      {"postgres_db = \"\"\"a\\\n  \xc3\xa9\"\"\"\n", "a\xc3\xa9"},
      {"postgres_db = \"a\"\xe3\x80\x80# ideographic space\n", std::nullopt},
      {"caf\xc3\xa9 = 1\n", std::nullopt},
      {"postgres_db = \xc2\xa1\n", std::nullopt},
      {"launch_commands = 1\"\x05r\\\xc6\xa2\"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.text);
    // A fresh Config for each case, because Load leaves a field alone when the file does not set
    // it and an older value could pass for a new one.
    Config conf;
    auto st = Load(conf);
    if (c.db) {
      ASSERT_TRUE(st) << st.error().text();
      EXPECT_EQ(conf.PostgresDb, c.db);
    } else {
      ASSERT_FALSE(st);
      // The failures Load reports after opening the file share this beginning, whether the scan,
      // the parser or the type check refused the text.
      EXPECT_TRUE(st.error().text().starts_with("toml: " + path() + ":")) << st.error().text();
    }
  }
}

TEST_F(ConfigFile, UnreadableFolderFailsBothWays) {
  // A file where the folder should be.
  std::ofstream(home.home() + "/.ombrix") << "x";
  Config c;
  // This must not be taken for a missing file, which would load as defaults without an error.
  EXPECT_FALSE(Load(c));
  EXPECT_FALSE(Save(c));
}

}  // namespace
}  // namespace ombrix::tui::config
