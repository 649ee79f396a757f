#pragma once
// The resource browser: a list of the user's resources loaded page by page in the
// background; Enter connects, Backspace disconnects, and PostgreSQL and SSH rows can
// launch their client program in the same terminal.
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"
#include "ipc/ipc_client.h"
#include "tui/browser/cli_command.h"
#include "tui/browser/item.h"
#include "tui/browser/keymap.h"
#include "tui/browser/messages.h"
#include "tui/config/config.h"
#include "tui/dialog.h"
#include "tui/list.h"
#include "tui/model.h"
#include "tui/spinner.h"

namespace ombrix::tui::browser {

enum ModelState {
  StateLoading = 0,         // first page not yet in
  StateList = 1,
  StateLaunchDialog = 2,
  StateDatabaseDialog = 3,
  StateRunning = 4,         // a client program owns the terminal
};

// What the model works with; tests replace each part.
struct Deps {
  ipc::Ipc Client{nullptr};
  PageLoader LoadPage;
  ProgramEnv Programs = DefaultProgramEnv();
  // Keeps the preferences; config::Save unless replaced.
  std::function<Status(const config::Config&)> SaveConfig;
};

class Model : public tui::Model {
 public:
  Model(Deps deps, config::Config conf);
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  tui::Cmd Init() override;
  tui::Cmd Update(const tui::Msg& msg) override;
  std::string View() const override;
  // The rows' hook: the list calls it with every message while the user browses.
  tui::Cmd OnUpdate(const tui::Msg& msg, tui::List& l);

  ModelState State() const { return state; }
  const tui::List& List() const { return list; }
  const config::Config& Conf() const { return conf; }
  const std::optional<Item>& ConnectingItem() const { return connectingItem; }
  const tui::Dialog& LaunchDialog() const { return launchDialog; }
  const tui::Dialog& DbDialog() const { return dbDialog; }

 private:
  tui::Cmd loadItems(const std::string& cursor);
  tui::Cmd connectCmd(const Item& item);
  tui::Cmd disconnectCmd(const Item& item);
  tui::Cmd finishConnect(const ipc::ConnectResourceReply& reply, const Item& item);
  tui::Cmd finishDisconnect(const std::string& newContext, const Item& item);
  tui::Cmd onLaunchDialogSubmit();
  Result<tui::Cmd> doConnect(const Item& item);
  Result<tui::Cmd> onDbDialogSubmit(const std::string& dbName);
  void cancelDbDialog();
  tui::Cmd handleRpcError(const Error& err);
  void saveConfig();
  int rowIndex(std::uint64_t key) const;

  tui::Cmd infoStatus(const std::string& text);
  tui::Cmd successStatus(const std::string& text);
  tui::Cmd errorStatus(const std::string& text);

  tui::List list;
  KeyMap keys;
  int width = 0, height = 0;
  tui::Spinner spinner;
  tui::Dialog launchDialog;
  tui::Dialog dbDialog;
  ipc::Ipc rpcClient;
  std::optional<Item> connectingItem;
  config::Config conf;
  ModelState state = StateLoading;
  Deps deps;
};

}  // namespace ombrix::tui::browser
