/*
 * Picks the process role as a string: under "dev" the mode variable is returned unchanged,
 * otherwise it can only select native messaging and the terminal flag decides the rest.
 */
#include "app_mode.h"

#include <unistd.h>

#include <string_view>

namespace ombrix {

bool inTerminal(int argc) { return ::isatty(STDIN_FILENO) == 1 || argc > 1; }

AppMode chooseAppMode(const char* ombrixEnv, const char* appMode, bool terminal) {
  if (ombrixEnv && std::string_view(ombrixEnv) == "dev") return appMode ? appMode : "";
  if (appMode && std::string_view(appMode) == "native-messaging") return "native-messaging";
  return terminal ? "cli" : "agent";
}

}  // namespace ombrix
