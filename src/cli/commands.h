#pragma once
// The command groups, one builder each. Their order in the tree is set in tree.cpp.
#include <vector>

#include "cli/command.h"

namespace ombrix::cli {

Command statusCommand();
Command authCommand();
Command versionCommand();
Command agentCommand();

// Every top-level command in the order shown to the user.
std::vector<Command> Commands();

}  // namespace ombrix::cli
