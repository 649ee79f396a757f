// The executable as a whole: role choice, logging to the rotating file and standard output.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/process.h"
#include "temp_home.h"

namespace ombrix {
namespace {

using testing::TempHome;

struct Run {
  int status;
  std::string out;
  std::string err;
  std::string logFile;
};

Run runOmbrix(const TempHome& home, std::vector<std::string> env, std::vector<std::string> args = {}) {
  auto fullEnv = home.env();
  fullEnv.insert(fullEnv.end(), env.begin(), env.end());
  std::vector<std::string> argv{testing::buildDir() + "/ombrix"};
  argv.insert(argv.end(), args.begin(), args.end());
  process::Options o;
  o.env = fullEnv;
  o.captureStderr = true;
  auto r = process::run(argv, o);
  EXPECT_TRUE(r) << r.error().text();
  return {r->exitCode, r->out, r->err,
          testing::readFile(home.home() + "/AppData/Local/Ombrix/Logs/main.log")};
}

const std::vector<std::string> kUnsupported = {"X_OMBRIX_ENV=dev", "X_OMBRIX_APP_MODE=", "LOG_LEVEL="};

TEST(Entry, DevWithoutModeIsUnsupportedAndExitsZero) {
  TempHome home;
  auto r = runOmbrix(home, {"X_OMBRIX_ENV=dev", "LOG_LEVEL="});
  EXPECT_EQ(r.status, 0);
  for (const std::string& where : {r.logFile, r.out}) {
    EXPECT_NE(where.find("\"message\":\"Unsupported app mode\""), std::string::npos) << where;
    EXPECT_NE(where.find("\"app-mode\":\"\""), std::string::npos) << where;
  }
  // info threshold: the start-up line is debug
  EXPECT_EQ(r.logFile.find("Starting Ombrix Desktop app"), std::string::npos);
  auto mode = std::filesystem::status(home.home() + "/AppData/Local/Ombrix/Logs").permissions();
  EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms(0700));
}

TEST(Entry, LogLevelFromEnvironment) {
  struct Case {
    const char* level;
    bool startup;
    bool unsupported;
  } cases[] = {{"debug", true, true},  {"info", false, true},   {"trace", false, true},
               {"WARN", false, true},  {"error", false, true},  {"fatal", false, false},
               {"disabled", false, false}};
  for (auto& c : cases) {
    TempHome home;
    auto r = runOmbrix(home, {"X_OMBRIX_ENV=dev", "X_OMBRIX_APP_MODE=bogus", std::string("LOG_LEVEL=") + c.level});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.logFile.find("Starting Ombrix Desktop app - App Mode: bogus") != std::string::npos, c.startup)
        << c.level;
    EXPECT_EQ(r.logFile.find("Unsupported app mode") != std::string::npos, c.unsupported) << c.level;
  }
}

TEST(Entry, ArgumentsWithoutATerminalRunTheCommandLine) {
  // Scripts run commands without a terminal: they get the command line, never a second agent.
  TempHome home;
  auto r = runOmbrix(home, {}, {"auth", "token"});
  EXPECT_EQ(r.status, 1);  // no agent to ask
  EXPECT_NE(r.logFile.find("Error starting CLI"), std::string::npos) << r.logFile;
  EXPECT_EQ(r.logFile.find("Starting credentials fetcher"), std::string::npos);
}

TEST(Entry, UncreatableLogDirectoryFailsOnStandardError) {
  TempHome home;
  std::string env = "HOME=/proc/ombrix-no-such-home";
  auto r = runOmbrix(home, {env, "X_OMBRIX_ENV=dev"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error getting log directory"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace ombrix
