/*
 * Turns a client program and its arguments into a command for the terminal or, when the program is
 * not found, into an error that helps the user run it by hand. The command gets its arguments as a
 * vector, so quoting matters only for the line shown or copied.
 */
#include "tui/browser/cli_command.h"

#include "core/process.h"
#include "tui/exec.h"

namespace ombrix::tui::browser {
namespace {

// Any other byte, including those of a UTF-8 letter, makes ShellQuote quote the whole word.
bool safeChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

}  // namespace

ProgramEnv DefaultProgramEnv() {
  return {[](const std::string& program) { return process::which(program).has_value(); }, {}};
}

std::string ShellQuote(std::string_view arg) {
  if (arg.empty()) return "''";
  bool safe = true;
  for (char c : arg) safe = safe && safeChar(c);
  if (safe) return std::string(arg);
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') {
      // Single quotes cannot be escaped inside single quotes, so the string is closed, a
      // double-quoted one added and the string reopened.
      out += "'\"'\"'";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string ShellCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = ShellQuote(program);
  for (const auto& a : args) line += " " + ShellQuote(a);
  return line;
}

Result<tui::Cmd> checkCliCommand(const ProgramEnv& env, const std::string& program,
                                 const std::vector<std::string>& args) {
  if (env.FindProgram && env.FindProgram(program)) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return tui::ExecProcess(std::move(argv), [](const Status& st) -> tui::Msg {
      return ProgramFinishedMsg{st ? std::nullopt : std::optional<Error>(st.error())};
    });
  }
  std::string line = ShellCommandLine(program, args);
  // An absent or failing clipboard falls through to the message that spells the line out.
  if (env.Clipboard && env.Clipboard(line)) {
    return fail("'" + program +
                "' not found in PATH; the full command has been copied to your clipboard to run in your terminal");
  }
  return fail("'" + program + "' not found in PATH; please use '" + line + "' to run the program in your terminal");
}

}  // namespace ombrix::tui::browser
