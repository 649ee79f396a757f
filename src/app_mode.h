#pragma once
// Which role this process plays.
#include <string>

namespace ombrix {

using AppMode = std::string;

// A terminal on standard input, or any command-line argument: scripts and kubectl's
// exec plugin run commands without a terminal and must not get a second agent.
bool inTerminal(int argc);

// ombrixEnv / appMode are the raw variables (nullptr when unset).
AppMode chooseAppMode(const char* ombrixEnv, const char* appMode, bool inTerminal);

}  // namespace ombrix
