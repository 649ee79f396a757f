#pragma once
// Starting the agent at log-in: an XDG autostart entry that runs this executable with "agent".
#include <string>

#include "core/error.h"

namespace ombrix::agent::tray {

inline constexpr const char* kAutostartFileName = "ombrix-agent.desktop";

// $XDG_CONFIG_HOME/autostart/ombrix-agent.desktop, else ~/.config/autostart/... from $HOME.
Result<std::string> startupScriptPath();
// Absolute path of the running executable.
Result<std::string> executablePath();
// The entry's text for an executable.
std::string autostartEntry(const std::string& executable);

Status enableAutostart();
// An entry that is already gone counts as success.
Status disableAutostart();
// True only when the entry is in place for this executable (line endings and white space
// at both ends aside); false on any error.
bool isAutostartEnabled();

}  // namespace ombrix::agent::tray
