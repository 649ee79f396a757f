#pragma once
// What commands use of the process and the desktop: output streams, the prompt, the
// clipboard, the browser, the clock. Tests replace any of them.
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "api/browser_opener.h"
#include "cli/clipboard.h"
#include "cli/prompt.h"
#include "core/error.h"

namespace ombrix::cli {

struct Cli;

struct Runtime {
  std::string service;
  std::string version;
  bool isSandboxed = false;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::shared_ptr<Prompt> prompt;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<api::BrowserOpener> browser;
  std::string webUrl;  // the web app's base URL
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Connects to the agent and asks its start-up questions; called once a command is to run.
  std::function<Cli()> openCli;
  // Runs the agent in this process until it ends.
  std::function<Status(bool headless)> runAgent;
  // A full-screen UI can run: a terminal on standard input and output, or the process's own.
  // Unset: there is one.
  std::function<bool()> hasTerminal;
};

// The real process: standard streams, the terminal, the desktop's tools, the given agent.
Runtime systemRuntime(const std::string& service, const std::string& version, bool isSandboxed,
                      std::function<Status(bool headless)> runAgent);

}  // namespace ombrix::cli
