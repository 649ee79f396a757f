#pragma once
// `ombrix ls` without an output format: the full-screen resource browser.
#include <optional>
#include <stop_token>

#include "core/error.h"
#include "ipc/ipc_client.h"
#include "tui/browser/messages.h"

namespace ombrix::tui::browser {

struct RunOptions {
  bool IsSandboxed = false;
  // The browser's agent client; a new one for IsSandboxed when not given.
  std::optional<ipc::Ipc> Client;
  // One page of resources; the resource commands' ListPage when not given.
  PageLoader LoadPage;
  // Takes the command line of a missing client program; none: it is shown instead.
  ClipboardWriter Clipboard;
  // Ends the browser as "q" would.
  std::stop_token Stop;
};

// Runs until the user quits or Stop is requested; the terminal is always given back.
Status Run(RunOptions options);

}  // namespace ombrix::tui::browser
