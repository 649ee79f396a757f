#pragma once
// Handing the terminal to a child program: the UI is suspended while it runs.
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "tui/msg.h"

namespace ombrix::tui {

struct ExecMsg {
  std::vector<std::string> Argv;
  std::function<Msg(const Status&)> Done;
};

// Runs argv (searched in PATH, never through a shell) with the program's terminal as its
// standard input and output; done's message reports how it ended ("exit status 2",
// "signal: interrupt", or why it could not start).
Cmd ExecProcess(std::vector<std::string> argv, std::function<Msg(const Status&)> done);

// Runs argv on the given descriptors and waits. Ctrl+C and Ctrl+\ reach only the child.
Status RunChild(const std::vector<std::string>& argv, int inFd, int outFd);

}  // namespace ombrix::tui
