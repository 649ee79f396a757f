// Process entry: choose the role, set up logging, hand over.
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_mode.h"
#include "core/build_info.h"
#include "core/log.h"
#include "core/log_file.h"
#include "core/paths.h"
#include "core/extension.h"
#include "modes.h"

namespace ombrix {
namespace {

bool devEnvironment() {
  const char* env = std::getenv("X_OMBRIX_ENV");
  return env && std::string_view(env) == "dev";
}

[[noreturn]] void exitWithError(const Error& err, std::string_view message) {
  log::error(message, err);
  std::exit(1);
}

void startNativeMessaging(bool isSandboxed, const std::vector<std::string>& args) {
  if (auto st = modes::startNativeMessagingHost(isSandboxed, args); !st)
    log::error("An error occured in startNativeMessaging", st.error());
}

int run(int argc, char** argv) {
  // A peer that goes away mid-write is an error value at the call, never the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  AppMode mode = chooseAppMode(std::getenv("X_OMBRIX_ENV"), std::getenv("X_OMBRIX_APP_MODE"), inTerminal(argc));

  const char* level = std::getenv("LOG_LEVEL");
  log::setLevel(log::levelFromName(level ? level : ""));

  auto logDir = paths::GetLogDir();
  if (!logDir) exitWithError(logDir.error(), "Error getting log directory");
  auto file = log::RotatingFile::Open(*logDir + "/main.log");
  if (!file) exitWithError(file.error(), "Error configuring log rotation");

  std::vector<std::shared_ptr<log::Output>> outputs{*file};
  // Standard output carries the browser's framed replies in native-messaging mode.
  if (devEnvironment() && mode != "native-messaging") outputs.push_back(log::standardOutput());
  log::install(std::move(outputs));

  log::debug("Starting Ombrix Desktop app - App Mode: " + mode);

  if (mode == "cli") {
    std::vector<std::string> args(argv, argv + argc);
    if (auto st = modes::startCli(args, kServiceName, kVersion, false); !st)
      exitWithError(st.error(), "Error starting CLI");
    return 0;
  }
  if (mode == "agent") {
    std::jthread hook([] {
      if (auto st = extension::ExecuteExtension({"-install"}); !st)
        log::error("Error installing extension", st.error());
    });
    auto st = modes::startAgent(kServiceName, kVersion, false, false);
    hook.join();  // exit() below would skip the jthread's own join
    if (!st) exitWithError(st.error(), "Error starting GUI");
    return 0;
  }
  if (mode == "native-messaging") {
    startNativeMessaging(false, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    return 0;
  }
  log::error("Unsupported app mode", {{"app-mode", mode}});
  return 0;
}

}  // namespace
}  // namespace ombrix

int main(int argc, char** argv) { return ombrix::run(argc, argv); }
