// What tests leave for the secret scan: where it goes, what is kept and what is marked intended.
#include "artifacts.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "core/log.h"
#include "log_capture.h"
#include "temp_home.h"

namespace ombrix::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Points OMBRIX_TEST_ARTIFACTS at a folder of its own for the test, then puts it back.
class ArtifactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* p = std::getenv("OMBRIX_TEST_ARTIFACTS")) previous_ = p;
    std::string tmpl = (fs::temp_directory_path() / "ombrix-artifacts-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    root_ = tmpl;
    ::setenv("OMBRIX_TEST_ARTIFACTS", root_.c_str(), 1);
  }
  void TearDown() override {
    if (previous_) ::setenv("OMBRIX_TEST_ARTIFACTS", previous_->c_str(), 1);
    else ::unsetenv("OMBRIX_TEST_ARTIFACTS");
    fs::remove_all(root_);
  }

  fs::path testDir() const { return fs::path(root_) / artifacts::testName(); }
  // Kept files, relative to the test's folder.
  std::set<std::string> kept() const {
    std::set<std::string> out;
    if (!fs::exists(testDir())) return out;
    for (auto& e : fs::recursive_directory_iterator(testDir()))
      if (e.is_regular_file()) out.insert(e.path().lexically_relative(testDir()).generic_string());
    return out;
  }
  // The one kept file whose name ends with suffix ("" when none or several).
  std::string keptEndingWith(const std::string& suffix) const {
    std::string found;
    for (auto& name : kept())
      if (name.ends_with(suffix)) {
        if (!found.empty()) return "";
        found = name;
      }
    return found;
  }

  std::string root_;
  std::optional<std::string> previous_;
};

TEST_F(ArtifactsTest, FolderIsTheCtestNameOfTheTest) {
  EXPECT_EQ(artifacts::testName(), "support_test.ArtifactsTest.FolderIsTheCtestNameOfTheTest");
}

TEST(ArtifactsIntended, OnlyTheCommandsThatPrintASecretByDesign) {
  struct Case {
    std::vector<std::string> argv;
    bool intended;
  };
  const Case cases[] = {
      {{"/build/ombrix", "auth", "token"}, true},
      {{"ombrix", "auth", "credentials", "-o", "json"}, true},
      {{"ombrix", "auth", "credentials", "--hashed"}, true},
      {{"ombrix", "decrypt", "-c", "ombrixencrypt:x"}, true},
      {{"ombrix", "auth", "login", "--yes"}, false},
      {{"ombrix", "auth", "whoami"}, false},
      {{"ombrix", "ls", "decrypt"}, false},
      {{"ombrix", "auth"}, false},
      {{"ombrix"}, false},
      {{"kubectl", "auth", "token"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto& a : c.argv) shown += a + " ";
    EXPECT_EQ(artifacts::printsSecretsByDesign(c.argv), c.intended) << shown;
  }
}

TEST_F(ArtifactsTest, CommandOutputsAreNamedByTheCommandAndIntendedOnesMarked) {
  artifacts::keepCommandOutput({"/build/ombrix", "auth", "token"}, "tok\n", "");
  artifacts::keepCommandOutput({"/usr/bin/psql", "-X", "host=127.0.0.1 port=1", "-c", "select 1", "mydb"}, "1\n",
                               "warning\n");
  artifacts::keepCommandOutput({"kubectl", "get", "/version"}, "", "");
  std::string token = keptEndingWith("-ombrix-auth-token.out.intended");
  ASSERT_FALSE(token.empty()) << ::testing::PrintToString(kept());
  EXPECT_EQ(readFile(testDir() / token), "tok\n");
  std::string psqlOut = keptEndingWith("-psql-mydb.out"), psqlErr = keptEndingWith("-psql-mydb.err");
  ASSERT_FALSE(psqlOut.empty() || psqlErr.empty()) << ::testing::PrintToString(kept());
  EXPECT_EQ(readFile(testDir() / psqlErr), "warning\n");
  EXPECT_EQ(kept().size(), 3u) << "empty outputs leave no file";
}

TEST_F(ArtifactsTest, LogsAndOutputsUnderAFolderAreKeptOtherFilesAreNot) {
  TempHome tree;
  const std::string home = tree.home();
  auto write = [&](const std::string& rel, const std::string& text) {
    fs::create_directories((fs::path(home) / rel).parent_path());
    std::ofstream(fs::path(home) / rel) << text;
  };
  for (auto rel : {"AppData/Local/Ombrix/Logs/main.log", "AppData/Local/Ombrix/Logs/main-2030-01-01T00-00-00.000.log.gz",
                   "e2e/agent.out", "e2e/child-1.err", "pg/postgres.log.1", ".aws/credentials", ".ombrix/id_rsa",
                   "e2e/state.yaml", "ca/server-key.pem"})
    write(rel, "x");
  fs::create_symlink(home + "/e2e/agent.out", home + "/e2e/link.out");
  artifacts::keepLogsUnder(home, "tree");
  EXPECT_EQ(kept(), (std::set<std::string>{"tree/AppData/Local/Ombrix/Logs/main.log",
                                           "tree/AppData/Local/Ombrix/Logs/main-2030-01-01T00-00-00.000.log.gz",
                                           "tree/e2e/agent.out", "tree/e2e/child-1.err", "tree/pg/postgres.log.1"}));

  // Keeping a file again refreshes its copy instead of adding one.
  write("e2e/agent.out", "x and more");
  artifacts::keepFile(home + "/e2e/agent.out", "other-name.out");
  EXPECT_EQ(readFile(testDir() / "tree/e2e/agent.out"), "x and more");
  EXPECT_EQ(kept().size(), 5u);
}

TEST_F(ArtifactsTest, TempHomeChildProcessAndLogCaptureKeepWhatTheyCaptured) {
  {
    TempHome home;
    fs::create_directories(home.home() + "/AppData/Local/Ombrix/Logs");
    std::ofstream(home.home() + "/AppData/Local/Ombrix/Logs/main.log") << "agent log\n";
    ChildProcess child({"/bin/sh", "-c", "echo to-out; echo to-err >&2"}, {}, home.home());
    ASSERT_EQ(child.wait(std::chrono::seconds(30)), 0);
    LogCapture logs;
    log::info("Captured line");
  }
  std::string mainLog = keptEndingWith("/home/AppData/Local/Ombrix/Logs/main.log");
  ASSERT_THAT(mainLog, ::testing::StartsWith("temp-home-")) << ::testing::PrintToString(kept());
  EXPECT_EQ(readFile(testDir() / mainLog), "agent log\n");
  std::string out = keptEndingWith("-sh.out"), err = keptEndingWith("-sh.err");
  ASSERT_THAT(out, ::testing::StartsWith("child-"));
  EXPECT_EQ(readFile(testDir() / out), "to-out\n");
  EXPECT_EQ(readFile(testDir() / err), "to-err\n");
  std::string capture = keptEndingWith("-log-capture.log");
  ASSERT_FALSE(capture.empty()) << ::testing::PrintToString(kept());
  EXPECT_THAT(readFile(testDir() / capture), ::testing::HasSubstr("\"message\":\"Captured line\""));
}

TEST_F(ArtifactsTest, SecretsAreNotedOneLineEachWithoutPemArmour) {
  artifacts::noteSecret("made-up key", "-----BEGIN EC PRIVATE KEY-----\nAAAA\r\nBBBB\n-----END EC PRIVATE KEY-----\n");
  artifacts::noteSecret("made\tup\npassword", "pw-1");
  artifacts::noteSecret("nothing", "");
  std::ifstream in(fs::path(root_) / "secrets" / "support_test.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_THAT(lines, ElementsAre("made-up_key\tAAAA", "made-up_key\tBBBB", "made_up_password\tpw-1"));
}

TEST(ArtifactsOff, UnsetOrEmptyVariableTurnsKeepingOff) {
  std::optional<std::string> previous;
  if (const char* p = std::getenv("OMBRIX_TEST_ARTIFACTS")) previous = p;
  ::unsetenv("OMBRIX_TEST_ARTIFACTS");
  EXPECT_FALSE(artifacts::enabled());
  ::setenv("OMBRIX_TEST_ARTIFACTS", "", 1);
  EXPECT_FALSE(artifacts::enabled());
  if (previous) ::setenv("OMBRIX_TEST_ARTIFACTS", previous->c_str(), 1);
  else ::unsetenv("OMBRIX_TEST_ARTIFACTS");
}

}  // namespace
}  // namespace ombrix::testing
