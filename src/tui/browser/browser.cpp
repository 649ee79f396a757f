/*
 * Assembles the browser from its options and runs it until it ends: configuration, agent client,
 * page source and clipboard go into the model, which the program then drives. A failed
 * configuration load or an unavailable agent is only logged, so the browser still opens, while a
 * failure of the program itself is returned.
 */
#include "tui/browser/browser.h"

#include "resources/list_page.h"
#include "core/log.h"
#include "ipc/unavailable_client.h"
#include "tui/browser/model.h"
#include "tui/program.h"

namespace ombrix::tui::browser {

Status Run(RunOptions options) {
  config::Config conf;
  if (auto st = config::Load(conf); !st) log::error("Error loading config, keeping defaults", st.error());

  Deps deps;
  if (options.Client) {
    deps.Client = *options.Client;
  } else {
    deps.Client = ipc::Ipc::New(options.IsSandboxed);
    if (!deps.Client.IsAvailable()) log::error("Error in newModel creating rpc client", Error(ipc::kUnavailable));
  }
  deps.LoadPage = std::move(options.LoadPage);
  // An empty function counts as not given; the default moves ListPage's result into the browser's
  // own Page.
  if (!deps.LoadPage) {
    deps.LoadPage = [](ipc::Ipc& client, const std::string& cursor, const std::string& order, std::int32_t limit,
                       bool requireConnector) -> Result<Page> {
      auto page = resources::ListPage(client, cursor, order, limit, requireConnector);
      if (!page) return std::unexpected(page.error());
      return Page{std::move(page->Resources), std::move(page->NextCursor)};
    };
  }
  deps.Programs.Clipboard = std::move(options.Clipboard);
  Model model(std::move(deps), std::move(conf));

  tui::ProgramOptions po;
  po.AltScreen = true;
  po.Stop = options.Stop;
  tui::Program program(model, std::move(po));
  if (auto st = program.Run(); !st) {
    log::error("An error occured in StartTui", st.error());
    return st;
  }
  return {};
}

}  // namespace ombrix::tui::browser
