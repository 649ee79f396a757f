#pragma once
// Client programs run in the browser's terminal, and what to do when one is missing.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "tui/browser/messages.h"
#include "tui/msg.h"

namespace ombrix::tui::browser {

struct ProgramEnv {
  // Whether the program is on the search path.
  std::function<bool(const std::string& program)> FindProgram;
  ClipboardWriter Clipboard;  // empty: no clipboard
};
// PATH lookup and no clipboard.
ProgramEnv DefaultProgramEnv();

// The argument as a POSIX shell reads it back unchanged.
std::string ShellQuote(std::string_view arg);
// Program and arguments, each quoted, joined by spaces.
std::string ShellCommandLine(const std::string& program, const std::vector<std::string>& args);

// A command that runs the program in the terminal and answers with ProgramFinishedMsg. A
// missing program fails, with the command line put on the clipboard (or in the text).
Result<tui::Cmd> checkCliCommand(const ProgramEnv& env, const std::string& program,
                                 const std::vector<std::string>& args);

}  // namespace ombrix::tui::browser
