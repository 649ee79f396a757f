#include "cli/clipboard.h"


#include <cstdlib>

#include "core/process.h"

namespace ombrix::cli {
namespace {

bool displaySet() {
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

// The tools leave a process behind that serves the clipboard, so their output goes to
// /dev/null: nothing of ours may be held open by it.
Status runWithInput(const std::vector<std::string>& argv, const std::string& input) {
  process::Options o;
  o.stdinData = input;
  o.captureStdout = false;
  o.discardOutput = true;
  auto r = process::run(argv, o);
  if (!r) return fail(r.error());
  if (r->exitCode != 0) return fail(argv[0] + " failed");
  return {};
}

}  // namespace

std::optional<std::vector<std::string>> clipboardCommand() {
  if (!displaySet()) return std::nullopt;
  const std::vector<std::vector<std::string>> tools = {
      {"wl-copy"}, {"xclip", "-selection", "clipboard"}, {"xsel", "--clipboard", "--input"}};
  for (auto& tool : tools)
    if (auto path = process::which(tool[0])) {
      auto command = tool;
      command[0] = *path;
      return command;
    }
  return std::nullopt;
}

Status SystemClipboard::Init() {
  auto command = clipboardCommand();
  if (!command) return fail("clipboard unavailable");
  command_ = std::move(*command);
  return {};
}

Status SystemClipboard::Write(const std::string& text) {
  if (command_.empty()) return fail("clipboard unavailable");
  return runWithInput(command_, text);
}

}  // namespace ombrix::cli
