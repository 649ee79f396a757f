#include "cli/clipboard.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/process.h"

extern char** environ;

namespace ombrix::cli {
namespace {

bool displaySet() {
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

// Feeds text to the tool's standard input and waits for it. The tools leave a process behind
// that serves the clipboard, so their output goes to /dev/null: nothing of ours may be held open
// by it. A socket carries the input so a tool that quits early cannot raise SIGPIPE here.
Status runWithInput(const std::vector<std::string>& argvIn, const std::string& input) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return fail(std::string("socketpair: ") + std::strerror(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv = argvIn;
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(sv[1]);
  if (rc != 0) {
    ::close(sv[0]);
    return fail("start " + argv[0] + ": " + std::strerror(rc));
  }
  std::string_view rest = input;
  while (!rest.empty()) {
    ssize_t n = ::send(sv[0], rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::close(sv[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(argv[0] + " failed");
  if (!rest.empty()) return fail(argv[0] + " did not read the text");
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
