/*
 * Runs the terminal browser on the agent client, with a clipboard callback that fails without a
 * clipboard and otherwise calls Init before each write.
 */
#include "cli/ls_browser.h"

#include "cli/cli.h"
#include "tui/browser/browser.h"

namespace ombrix::cli {

Status runBrowser(Context& c) {
  tui::browser::RunOptions o;
  o.Client = c.cli.rpcClient;
  o.Clipboard = [cb = c.rt.clipboard](const std::string& text) -> Status {
    if (!cb) return fail("clipboard unavailable");
    if (auto st = cb->Init(); !st) return st;
    return cb->Write(text);
  };
  return tui::browser::Run(std::move(o));
}

}  // namespace ombrix::cli
