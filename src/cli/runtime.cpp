/*
 * Builds the Runtime for a real process, so that commands reach the streams, desktop and clock
 * through its fields rather than directly. The web address is read from the settings once, when
 * systemRuntime runs.
 */
#include "cli/runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <thread>

#include "cli/cli.h"
#include "core/settings.h"

namespace ombrix::cli {
namespace {

// Where the terminal UI looks for one: standard input and output, else the controlling terminal.
bool terminalAvailable() {
  if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) return true;
  // With output piped, a controlling terminal may still be there; the descriptor is just a probe
  // and is closed at once.
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

Runtime systemRuntime(const std::string& service, const std::string& version, bool isSandboxed,
                      std::function<Status(bool headless)> runAgent) {
  Runtime rt;
  rt.service = service;
  rt.version = version;
  rt.isSandboxed = isSandboxed;
  rt.out = &std::cout;
  rt.err = &std::cerr;
  rt.prompt = std::make_shared<TerminalPrompt>();
  rt.clipboard = std::make_shared<SystemClipboard>();
  rt.browser = std::make_shared<api::XdgOpener>();
  rt.webUrl = settings().webUrl;
  rt.now = [] { return std::chrono::steady_clock::now(); };
  rt.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  // service and version are references here; the lambda captures copies, as it may run after the
  // caller's strings are gone.
  rt.openCli = [service, version, isSandboxed] { return newCli(service, version, isSandboxed); };
  rt.runAgent = std::move(runAgent);
  rt.hasTerminal = terminalAvailable;
  return rt;
}

}  // namespace ombrix::cli
