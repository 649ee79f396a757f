/*
 * Runs a child program on given descriptors and turns its ending into a Status. ExecProcess itself
 * starts nothing: its command only yields an ExecMsg holding argv and done.
 */
#include "tui/exec.h"

#include <cctype>
#include <cstring>

#include "core/process.h"

namespace ombrix::tui {

Cmd ExecProcess(std::vector<std::string> argv, std::function<Msg(const Status&)> done) {
  return [argv = std::move(argv), done = std::move(done)]() -> Msg { return ExecMsg{argv, done}; };
}

Status RunChild(const std::vector<std::string>& argv, int inFd, int outFd) {
  if (argv.empty()) return fail("exec: no program given");
  // While the child runs, keyboard signals are its business, not ours.
  process::Attached attached;
  attached.in = inFd;
  attached.out = outFd;
  attached.keyboardToChildOnly = true;
  auto ending = process::runAttached(argv, attached);
  if (!ending) return fail("exec: " + argv[0] + ": " + ending.error().text());
  // The signal is tested before the exit code, so a killed child is reported by its signal.
  if (ending->signal != 0) {
    std::string name = strsignal(ending->signal);
    // "Interrupt" becomes "signal: interrupt"; the unsigned char cast is needed because tolower is
    // undefined for negative values.
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return fail("signal: " + name);
  }
  if (ending->exitCode != 0) return fail("exit status " + std::to_string(ending->exitCode));
  return {};
}

}  // namespace ombrix::tui
