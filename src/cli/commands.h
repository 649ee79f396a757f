#pragma once
// The command groups, one builder each. Their order in the tree is set in tree.cpp.
#include <vector>

#include "cli/command.h"

namespace ombrix::cli {

Command statusCommand();
Command policyCommand();
Command decryptCommand();
Command lsCommand();
Command connectCommand();
Command disconnectCommand();
Command authCommand();
Command s3Command();
Command s3apiCommand();
Command dynamodbCommand();
Command sshCommand();
Command versionCommand();
Command agentCommand();

// The flag naming the Connector to reach, shared by the commands that reach one.
Flag connectorNameFlag();

// Every top-level command in the order shown to the user.
std::vector<Command> Commands();

}  // namespace ombrix::cli
