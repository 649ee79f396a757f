/*
 * Drives the resource browser as a state machine: Update changes the model for each message and
 * returns commands, whose results come back as further messages. Update first applies sizes and
 * results, then passes the same message to the state that is current by then. Rows are never
 * edited in place but replaced by changed copies, which RowKey ties to the results of earlier
 * commands. connectingItem carries the chosen row from the connection through the launch and
 * database questions to the client program.
 */
#include "tui/browser/model.h"

#include <algorithm>
#include <vector>

#include "clientconfig/ssh.h"
#include "core/log.h"
#include "ipc/technologies.h"
#include "ipc/unavailable_client.h"
#include "tui/browser/rpc_error.h"
#include "tui/browser/styles.h"
#include "tui/key.h"
#include "tui/layout.h"
#include "tui/list_delegate.h"

namespace ombrix::tui::browser {
namespace {

using tui::Cmd;
using tui::Msg;

// Rows asked for per request; further pages follow one after another, so this does not limit the
// list.
constexpr int kPageSize = 10;

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// The list gets no keys during StateLoading, so quitting has to be recognised here.
bool isQuitKeyWhileLoading(const Msg& msg) {
  const auto* k = msg.As<tui::KeyMsg>();
  if (!k) return false;
  std::string name = k->String();
  return name == "ctrl+c" || name == "esc" || name == "q";
}

// The list's spinner keeps turning while a dialog or a program has the screen.
bool isListHousekeeping(const Msg& msg) { return msg.Is<tui::SpinnerTickMsg>(); }

// StateLoading is left out although the list is not drawn then either: a load error sets its
// status in the same Update that brings the list up, so none of its time is lost.
bool listHidden(ModelState s) { return s == StateLaunchDialog || s == StateDatabaseDialog || s == StateRunning; }

}  // namespace

// A client without RPC is replaced by an UnavailableClient, so the commands have an object to
// call. The initialisers read c and d before conf and deps move them away, which relies on the
// order in which the members are declared.
Model::Model(Deps d, config::Config c)
    : list({}, std::make_shared<tui::DefaultDelegate>(), 0, 0),
      keys(NewKeyMap()),
      spinner(tui::LineSpinner()),
      launchDialog(tui::Dialog::New("Do you want to launch the appropriate CLI program when connecting to a resource?",
                                    "", "", "Yes", "No", 0, 0, false)),
      dbDialog(tui::Dialog::New("Enter database", "postgres", c.PostgresDb.value_or(""), "Ok", "Cancel", 0, 0, true)),
      rpcClient(d.Client.RPC ? d.Client : ipc::Ipc(std::make_shared<ipc::UnavailableClient>())),
      conf(std::move(c)),
      deps(std::move(d)) {
  if (!deps.SaveConfig) deps.SaveConfig = [](const config::Config& cf) { return config::Save(cf); };
  const auto& st = BrowserStyles();
  auto delegate = std::make_shared<tui::DefaultDelegate>();
  delegate->Styles.SelectedTitle = st.SelectedTitle;
  delegate->Styles.SelectedDesc = st.SelectedDesc;
  // These callbacks capture this, so the model must stay at the same address for as long as the
  // list uses the delegate.
  delegate->UpdateFunc = [this](const Msg& msg, tui::List& l) { return OnUpdate(msg, l); };
  delegate->ShortHelpFunc = [this] { return keys.ShortHelp(); };
  delegate->FullHelpFunc = [this] { return keys.FullHelp(); };
  list.SetDelegate(delegate);
  list.Title = "Resources";
  list.Styles.Title = st.ListTitle;
  list.StatusMessageLifetime = std::chrono::seconds(5);
}

// The empty cursor asks for the first page.
Cmd Model::Init() { return tui::Batch({dbDialog.Init(), spinner.Tick(), loadItems("")}); }

Cmd Model::infoStatus(const std::string& text) { return list.NewStatusMessage(BrowserStyles().Info.Render(text)); }
Cmd Model::successStatus(const std::string& text) {
  return list.NewStatusMessage(BrowserStyles().Success.Render(text));
}
Cmd Model::errorStatus(const std::string& text) { return list.NewStatusMessage(BrowserStyles().Error.Render(text)); }

Cmd Model::handleRpcError(const Error& err) {
  auto text = RpcErrorText(err);
  // Some errors have no text for the user; the status line then stays as it is.
  if (!text) return {};
  return errorStatus(*text);
}

void Model::saveConfig() {
  // A failed save is only logged; the new value still holds in conf for this run.
  if (auto st = deps.SaveConfig(conf); !st) log::error("Error saving config", st.error());
}

// Returns -1 when no row has the key; callers then skip the row update but still report the
// result.
int Model::rowIndex(std::uint64_t key) const {
  const auto& items = list.Items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto* it = dynamic_cast<const Item*>(items[i].get());
    if (it && it->RowKey == key) return static_cast<int>(i);
  }
  return -1;
}

// The command runs off the UI thread, so it captures copies and touches no model state. Everything
// it learns travels back in ItemsLoadedMsg.
Cmd Model::loadItems(const std::string& cursor) {
  return [client = rpcClient, load = deps.LoadPage, cursor]() mutable -> Msg {
    ItemsLoadedMsg out;
    // A missing page source is reported the same way as a failed page.
    auto page = load ? load(client, cursor, "asc", kPageSize, false) : Result<Page>(fail("no resource source"));
    if (!page) {
      log::error("Error in ListResources", page.error());
      out.err = page.error();
      return out;
    }
    for (const auto& r : page->Resources) out.items.push_back(NewItem(r));
    // A cursor that points back at this page would never end.
    out.nextCursor = page->NextCursor == cursor ? std::string() : page->NextCursor;
    return out;
  };
}

Cmd Model::connectCmd(const Item& item) {
  return [client = rpcClient, item]() mutable -> Msg {
    ipc::ConnectResourceRequest req;
    req.ResourceName = item.Resource.Name;
    req.ResourceDisplayName = item.Title();
    req.ECSTaskArn = item.Resource.TaskArn;
    req.ECSContainerName = item.Resource.ContainerName;
    req.ECSRuntimeID = item.Resource.RuntimeId;
    // The item travels with the reply, so finishConnect can find the row by its key even after the
    // row was replaced.
    ResourceConnectMsg m{{}, item, std::nullopt};
    if (auto r = client.ConnectResource(req)) {
      m.reply = *r;
    } else {
      m.err = r.error();
    }
    return m;
  };
}

Cmd Model::disconnectCmd(const Item& item) {
  return [client = rpcClient, item]() mutable -> Msg {
    ResourceDisconnectMsg m{{}, item, std::nullopt};
    // The agent looks resources up by name; a container row's title is not one.
    if (auto r = client.DisconnectResource(item.Resource.Name)) {
      m.reply.NewContext = *r;
    } else {
      m.err = r.error();
    }
    return m;
  };
}

Cmd Model::Update(const Msg& msg) {
  std::vector<Cmd> cmds;
  // Kept to notice at the end that this message brought the list back from a dialog or a program.
  const ModelState before = state;

  if (const auto* w = msg.As<tui::WindowSizeMsg>()) {
    const auto& view = BrowserStyles().View;
    list.SetSize(w->Width - view.GetHorizontalFrameSize(), w->Height - view.GetVerticalFrameSize());
    launchDialog.SetSize(w->Width, w->Height);
    dbDialog.SetSize(w->Width, w->Height);
    width = w->Width;
    height = w->Height;
  } else if (const auto* m = msg.As<ItemsLoadedMsg>()) {
    // Only the first page ends the loading state. A later page may arrive while a dialog is open
    // and must not close it.
    if (state == StateLoading) state = StateList;
    if (m->err) {
      log::error("Error in loadList", *m->err);
      // An error ends the chain of pages; rows loaded so far stay in the list.
      list.StopSpinner();
      cmds.push_back(handleRpcError(*m->err));
    } else {
      std::vector<tui::ItemPtr> items = list.Items();
      for (const auto& it : m->items) items.push_back(std::make_shared<Item>(it));
      list.SetItems(std::move(items));
      if (!m->nextCursor.empty()) {
        cmds.push_back(list.StartSpinner());
        // Each page's message requests the next page, so the pages arrive in order and are
        // appended in order.
        cmds.push_back(loadItems(m->nextCursor));
      } else {
        list.StopSpinner();
      }
    }
  } else if (const auto* m = msg.As<ResourceConnectMsg>()) {
    list.StopSpinner();
    if (m->err) {
      cmds.push_back(errorStatus("Error connecting to " + m->item.Name + ": " + m->err->text()));
    } else {
      cmds.push_back(finishConnect(m->reply, m->item));
    }
  } else if (const auto* m = msg.As<ResourceDisconnectMsg>()) {
    list.StopSpinner();
    if (m->err) {
      cmds.push_back(errorStatus("Error disconnecting from " + m->item.Name + ": " + m->err->text()));
    } else {
      cmds.push_back(finishDisconnect(m->reply.NewContext, m->item));
    }
  } else if (const auto* m = msg.As<ProgramFinishedMsg>()) {
    if (m->err) {
      log::error("Error while running program", *m->err);
      cmds.push_back(errorStatus("Error while running program: " + m->err->text()));
    }
    connectingItem.reset();
    state = StateList;
  } else if (const auto* m = msg.As<LaunchFailedMsg>()) {
    // Sent when ssh could not be started; without the reset below the browser would stay in
    // StateRunning, where keys are ignored.
    cmds.push_back(errorStatus(m->err.text()));
    connectingItem.reset();
    state = StateList;
  }

  // Uses the state as changed above, not before. For example, a ResourceConnectMsg for a postgres
  // row sets StateLaunchDialog and enters that case at once, so an answer stored earlier takes
  // effect without waiting for another message.
  switch (state) {
    case StateLoading:
      if (isQuitKeyWhileLoading(msg)) return tui::Quit;
      cmds.push_back(spinner.Update(msg));
      break;
    case StateLaunchDialog:
      if (isListHousekeeping(msg)) cmds.push_back(list.Update(msg));
      // A stored answer replaces the question: yes goes on to the client program, no returns to
      // the list.
      if (conf.LaunchCommands) {
        if (*conf.LaunchCommands) {
          cmds.push_back(onLaunchDialogSubmit());
        } else {
          connectingItem.reset();
          state = StateList;
        }
        break;
      }
      cmds.push_back(launchDialog.Update(msg));
      if (tui::Dialog::Submitted(msg)) {
        bool yes = launchDialog.OkSelected();
        // Both yes and no are stored, so the question is not asked again in this run even if
        // saving fails.
        conf.LaunchCommands = yes;
        if (auto st = deps.SaveConfig(conf); !st) log::debug("Preferences not saved", {{"error", st.error().text()}});
        if (yes) {
          cmds.push_back(onLaunchDialogSubmit());
        } else {
          connectingItem.reset();
          state = StateList;
        }
      }
      break;
    case StateDatabaseDialog:
      if (isListHousekeeping(msg)) cmds.push_back(list.Update(msg));
      cmds.push_back(dbDialog.Update(msg));
      if (tui::Dialog::Submitted(msg)) {
        if (dbDialog.OkSelected()) {
          std::string name = dbDialog.Input();
          if (name.empty()) {
            cmds.push_back(errorStatus("Database name cannot be empty"));
            cancelDbDialog();
          } else if (auto c = onDbDialogSubmit(name); !c) {
            // Reached only when connectingItem is empty; a missing psql comes back as a status
            // command, not as a failure.
            log::error("Error in onDbDialogSubmit", c.error());
          } else {
            cmds.push_back(*c);
          }
        } else {
          cancelDbDialog();
        }
      }
      break;
    case StateRunning:
      // Other messages are dropped, so keys cannot start a second connection from the list while
      // the client is being prepared.
      if (isListHousekeeping(msg)) cmds.push_back(list.Update(msg));
      break;
    case StateList:
    default:
      cmds.push_back(list.Update(msg));
      break;
  }
  // A status set while the list was hidden gets its full time once the list is back.
  if (listHidden(before) && state == StateList && !list.StatusMessage().empty())
    cmds.push_back(list.NewStatusMessage(list.StatusMessage()));
  return tui::Batch(std::move(cmds));
}

// Leaves the database question without starting a client. The resource itself stays connected.
void Model::cancelDbDialog() {
  state = StateList;
  dbDialog.Blur();
  dbDialog.Reset();
  connectingItem.reset();
}

// Called through the delegate while Update is passing a message to the list. A state set here
// therefore acts only from the next message on, because the switch in Update has already chosen
// its case.
Cmd Model::OnUpdate(const Msg& msg, tui::List& l) {
  auto selected = l.SelectedItem();
  // Null when nothing is selected. The pointer borrows from selected, which keeps the row alive.
  const auto* item = dynamic_cast<const Item*>(selected.get());
  const auto* key = msg.As<tui::KeyMsg>();
  if (!item || !key) return {};

  if (tui::Matches(*key, keys.Connect)) {
    if (!item->Resource.IsConnected || item->Technology.AllowReconnect) {
      return tui::Batch({infoStatus("Connecting to " + item->Name), l.StartSpinner(), connectCmd(*item)});
    }
    // Already connected, so no agent call is needed and the browser goes straight to launching the
    // client.
    if (item->Technology.SupportsAutoconnect) {
      state = StateLaunchDialog;
      connectingItem = *item;
    }
    // The extra message runs Update once more in the new state. Without it a stored launch answer
    // would wait for the next message to arrive.
    return tui::Batch({infoStatus("Already connected to " + item->Name + "."), [] { return Msg(ForceUpdateMsg{}); }});
  }
  if (tui::Matches(*key, keys.Disconnect)) {
    if (!item->Resource.IsConnected) return infoStatus("Not connected to " + item->Name + ".");
    return tui::Batch({infoStatus("Disconnecting from " + item->Name), l.StartSpinner(), disconnectCmd(*item)});
  }
  return {};
}

Cmd Model::finishConnect(const ipc::ConnectResourceReply& reply, const Item& item) {
  int index = rowIndex(item.RowKey);
  // Starts from the row as it is now, not from the copy taken when the command began, so changes
  // made meanwhile survive. The copy serves only when the row is gone.
  Item row = index >= 0 ? *std::dynamic_pointer_cast<const Item>(list.Items()[static_cast<std::size_t>(index)]) : item;

  std::vector<std::string> parts;
  // Must be read before IsConnected is set below, or every connection would be called a
  // reconnection.
  parts.push_back((row.Resource.IsConnected ? "Reconnected to " : "Connected to ") + row.Name + ".");

  // One row per technology can be the current context, so the mark is taken from the others of the
  // same technology. The loop walks a copy of the list because SetItem changes the list itself.
  if (reply.IsCurrentContext) {
    const auto items = list.Items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto* other = dynamic_cast<const Item*>(items[i].get());
      if (!other || other->RowKey == row.RowKey || !other->Resource.IsCurrentContext ||
          !(other->Technology == row.Technology))
        continue;
      Item cleared = *other;
      cleared.Resource.IsCurrentContext = false;
      list.SetItem(static_cast<int>(i), std::make_shared<Item>(std::move(cleared)));
    }
  }

  row.Resource.IsConnected = true;
  row.Resource.IsCurrentContext = reply.IsCurrentContext;
  row.Resource.LocalPort = reply.Port;
  row.Resource.LocalPath = reply.Path;
  row.Resource.ConfigPath = reply.ConfigPath;
  if (index >= 0) list.SetItem(index, std::make_shared<Item>(row));

  if (row.Technology.HasProxy) {
    std::string listening = "Listening on 127.0.0.1:" + std::to_string(reply.Port);
    parts.push_back(reply.Path.empty() ? listening + "." : listening + " and " + reply.Path + ".");
  }
  if (row.Technology.HasConfig) parts.push_back("Configured in " + reply.ConfigPath + ".");

  if (row.Technology.SupportsAutoconnect) {
    state = StateLaunchDialog;
    // Stored after the reply's values are filled in: doConnect needs IsConnected to be true, and
    // psql is given LocalPort.
    connectingItem = row;
  }
  return successStatus(joined(parts));
}

Cmd Model::finishDisconnect(const std::string& newContext, const Item& item) {
  std::vector<std::string> parts{"Disconnected from " + item.Name + "."};
  if (!newContext.empty()) {
    parts.push_back("New context: " + newContext + ".");
    const auto items = list.Items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto* other = dynamic_cast<const Item*>(items[i].get());
      // The new context is matched by display name, and the first match alone is marked.
      if (!other || other->Resource.DisplayName != newContext) continue;
      Item current = *other;
      current.Resource.IsCurrentContext = true;
      list.SetItem(static_cast<int>(i), std::make_shared<Item>(std::move(current)));
      break;
    }
  }
  // Done after the new context is marked and read from the list again, so the disconnected row
  // ends up unmarked even if its name matched.
  if (int index = rowIndex(item.RowKey); index >= 0) {
    Item row = *std::dynamic_pointer_cast<const Item>(list.Items()[static_cast<std::size_t>(index)]);
    row.Resource.IsConnected = false;
    row.Resource.IsCurrentContext = false;
    row.Resource.LocalPort = 0;
    row.Resource.LocalPath.clear();
    row.Resource.ConfigPath.clear();
    list.SetItem(index, std::make_shared<Item>(std::move(row)));
  }
  return successStatus(joined(parts));
}

Cmd Model::onLaunchDialogSubmit() {
  if (!connectingItem) {
    state = StateList;
    return {};
  }
  const Item item = *connectingItem;
  auto cmd = doConnect(item);
  if (!cmd) {
    log::error("Error in doConnect for resource", cmd.error(),
               {{"technology", item.Technology.Name}, {"resource", item.Resource.Name}});
    state = StateList;
    return {};
  }
  // Nothing to launch: never stay on the question.
  if (state == StateLaunchDialog) {
    state = StateList;
    connectingItem.reset();
  }
  return *cmd;
}

// Chooses the next step by technology: postgres asks for a database first, ssh starts directly,
// and others fail. A row that is not connected yields an empty command and leaves the state alone.
Result<Cmd> Model::doConnect(const Item& item) {
  if (!item.Resource.IsConnected) return Cmd{};
  if (item.Technology == ipc::LookupTechnology("postgres")) {
    state = StateDatabaseDialog;
    dbDialog.SetInput(conf.PostgresDb.value_or(""));
    return dbDialog.Focus();
  }
  if (item.Technology == ipc::LookupTechnology("ssh")) {
    // Set before the command runs, so the list takes no keys meanwhile. ProgramFinishedMsg or
    // LaunchFailedMsg ends this state.
    state = StateRunning;
    // The org id is an agent call: asked off the UI thread, like every other.
    return Cmd([client = rpcClient, env = deps.Programs, name = item.Resource.Name]() mutable -> Msg {
      auto org = client.GetOrgId();
      // A failed org id request does not stop the launch; the host name is then built with an
      // empty id.
      std::string host = clientconfig::ssh::CreateOmbrixHostPattern(org ? org->OrgId : "", name);
      auto run = checkCliCommand(env, "ssh", {host});
      if (!run) return LaunchFailedMsg{run.error()};
      // This already runs inside a command, so the inner command is called here and its message
      // handed on.
      return (*run)();
    });
  }
  return fail("unsupported technology: " + item.Technology.Name);
}

// The dialog is reset before dbName is used, so the argument must not refer to the dialog's own
// text; Update passes a copy.
Result<Cmd> Model::onDbDialogSubmit(const std::string& dbName) {
  state = StateList;
  dbDialog.Blur();
  dbDialog.Reset();
  if (!connectingItem) return fail("no resource is being connected");
  // Stored before psql is looked up, so the name is offered again next time even when the program
  // is missing.
  conf.PostgresDb = dbName;
  saveConfig();
  auto run = checkCliCommand(deps.Programs, "psql",
                             {"-d", dbName, "-h", "127.0.0.1", "-p", std::to_string(connectingItem->Resource.LocalPort)});
  if (!run) {
    connectingItem.reset();
    return errorStatus(run.error().text());
  }
  // connectingItem is kept here and cleared when ProgramFinishedMsg arrives.
  return *run;
}

std::string Model::View() const {
  const auto& st = BrowserStyles();
  std::string body;
  switch (state) {
    case StateLoading: {
      // A window narrower than the frame would give a negative width: 3 columns with a frame of 4
      // becomes 0, not -1.
      int w = std::max(0, width - st.View.GetHorizontalFrameSize());
      int h = std::max(0, height - st.View.GetVerticalFrameSize());
      body = tui::Place(w, h, tui::Position::Center, tui::Position::Center,
                        spinner.View() + " " + st.Info.Render("Loading resources..."));
      break;
    }
    case StateLaunchDialog:
      body = launchDialog.View();
      break;
    case StateDatabaseDialog:
      body = dbDialog.View();
      break;
    // Covers StateRunning as well, so the list stays drawn while ssh is being prepared.
    default:
      body = list.View();
      break;
  }
  return st.View.Render(body);
}

}  // namespace ombrix::tui::browser
