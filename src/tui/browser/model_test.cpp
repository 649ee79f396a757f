// The browser's model driven message by message, with a fake agent and fake pages; the
// background commands run on the test thread and timers never fire.
#include "tui/browser/model.h"

#include <deque>
#include <fstream>
#include <map>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ipc/technologies.h"
#include "temp_home.h"
#include "tui/ansi.h"
#include "tui/exec.h"
#include "tui/key.h"
#include "tui/layout.h"
#include "tui/width.h"

namespace ombrix::tui::browser {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The agent's side of the calls: a handler per method, every call recorded.
class FakeAgent : public ipc::Caller {
 public:
  using Handler = std::function<Result<json>(const json&)>;
  // The call is recorded before any failure is decided, so argsOf also returns calls that a dead
  // agent or an absent handler refused. Death is tested ahead of the handler lookup, so setting
  // dead overrides handlers already installed. The handler runs with mu held, so it must not call
  // back into this agent.
  Status Call(const std::string& method, const json& arg, json& reply) override {
    std::lock_guard lock(mu);
    calls.push_back({method, arg});
    if (dead) return fail("connection is shut down");
    auto it = handlers.find(method);
    if (it == handlers.end()) return fail("unexpected call " + method);
    auto r = it->second(arg);
    if (!r) return fail(r.error());
    reply = *r;
    return {};
  }
  // Reads calls without taking mu, which is fine while commands run on the test thread. The
  // arguments are copied out in call order, so a later Call cannot disturb the result.
  std::vector<json> argsOf(const std::string& method) {
    std::vector<json> out;
    for (auto& [m, a] : calls)
      if (m == method) out.push_back(a);
    return out;
  }

  std::mutex mu;
  std::map<std::string, Handler> handlers;
  std::vector<std::pair<std::string, json>> calls;
  bool dead = false;
};

// ID differs from Name, so a request built from the wrong one shows up. Port, config path and
// context mark keep their defaults; a test that starts with a connected row sets those it needs
// before start().
ipc::Resource res(const std::string& name, const std::string& tech, bool connected = false) {
  ipc::Resource r;
  r.ID = "res-" + name;
  r.Name = name;
  r.DisplayName = name;
  r.Technology = ipc::LookupTechnology(tech);
  r.IsConnected = connected;
  return r;
}

// Runs commands where they are made and queues what they report; Step delivers one.
class Driver {
 public:
  // The driver keeps a reference to the model, so it serves just the model it was made with;
  // start() therefore replaces both together.
  explicit Driver(Model& m) : m_(m) {
    stop_.request_stop();
    SetCommandStop(stop_.get_token());  // timers end at once without a message
  }

  void Init() { expand(m_.Init()); }
  // Delivers msg now, queueing what its commands report.
  void SendOnly(const Msg& msg) { expand(m_.Update(msg)); }
  // Runs the model until nothing is queued. A test that must look at the state between a key and
  // its result uses SendOnly instead and settles later.
  void Send(const Msg& msg) {
    SendOnly(msg);
    Settle();
  }
  void Key(const std::string& name) { Send(KeyFromString(name)); }
  // Sends one key per byte, so the text has to be ASCII.
  void Type(const std::string& text) {
    for (char c : text) Key(std::string(1, c));
  }
  // The message is copied and removed before delivery, because the update it triggers may append
  // more messages to the same queue.
  bool Step() {
    if (pending_.empty()) return false;
    Msg msg = pending_.front();
    pending_.pop_front();
    SendOnly(msg);
    return true;
  }
  // Delivers queued messages up to and including the next one of kind T.
  template <class T>
  bool StepUntil() {
    // The type is read before Step, which removes the front message. A queue that drains without a
    // T gives false, and this is what ends a loop over all pages.
    while (!pending_.empty()) {
      bool isT = pending_.front().Is<T>();
      Step();
      if (isT) return true;
    }
    return false;
  }
  void Settle() {
    // The bound turns a model that keeps answering its own messages into a finished loop instead
    // of a hanging test.
    for (int i = 0; i < 10000 && Step(); ++i) {
    }
  }

  bool quit = false;
  std::vector<std::vector<std::string>> execs;
  Status execResult;  // how launched programs end

 private:
  // The command's work happens here, at once, but its result waits in pending_ until a Step. That
  // gap lets a test press another key between a request and its reply. Batches and sequences are
  // both run in listed order, nested ones included, and an empty result, such as a stopped
  // timer's, is dropped.
  void expand(const Cmd& cmd) {
    if (!cmd) return;
    Msg r = cmd();
    if (r.Empty()) return;
    if (const auto* b = r.As<BatchMsg>()) {
      for (const auto& c : b->Cmds) expand(c);
    } else if (const auto* s = r.As<SequenceMsg>()) {
      for (const auto& c : s->Cmds) expand(c);
    } else if (const auto* e = r.As<ExecMsg>()) {
      // Nothing is launched: the arguments are kept and Done turns execResult into the message the
      // model would get when the program ends. execResult is read at this moment, so it must be
      // set before the key that launches.
      execs.push_back(e->Argv);
      pending_.push_back(e->Done(execResult));
    } else if (r.Is<QuitMsg>()) {
      quit = true;
    } else {
      pending_.push_back(r);
    }
  }

  Model& m_;
  std::stop_source stop_;
  std::deque<Msg> pending_;
};

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the home directory at a temporary one before a model exists, so a test that uses the
    // real config writes there.
    home.apply();
    agent->handlers["Ipc.ListResources"] = [this](const json& arg) -> Result<json> {
      auto req = arg.get<ipc::ListResourcesRequest>();
      // Recorded before the failure check, so a page that fails still counts as requested.
      pageRequests.push_back(req);
      if (failPageAt && *failPageAt == req.Cursor) return fail(pageError);
      // A cursor is "c" plus the index of the first row, and an empty one means row 0. With 25
      // resources and a limit of 10, the requests "", "c10" and "c20" give 10, 10 and 5 rows; the
      // last sets no NextCursor because 20 + 10 is not below 25.
      std::size_t from = req.Cursor.empty() ? 0 : std::stoul(req.Cursor.substr(1));
      ipc::ListResourcesResponse out;
      for (std::size_t i = from; i < resources.size() && i < from + static_cast<std::size_t>(req.Limit); ++i)
        out.Resources.push_back(resources[i]);
      if (from + req.Limit < resources.size()) out.NextCursor = "c" + std::to_string(from + req.Limit);
      return json(out);
    };
    agent->handlers["Ipc.GetOrgId"] = [](const json&) -> Result<json> { return json(ipc::GetOrgIdResponse{"org-acme"}); };
  }

  // Resources and page failures must be set before this call, since Init already runs the first
  // page request. Its result stays queued, as the window size goes through SendOnly, so the model
  // is still loading on return. A second call gives a new model and driver, while saved, clipboard
  // and the agent's recorded calls carry over.
  void start(config::Config conf = {}) {
    Deps deps;
    deps.Client = ipc::Ipc(agent);
    deps.LoadPage = [this](ipc::Ipc& client, const std::string& cursor, const std::string& order, std::int32_t limit,
                           bool requireConnector) -> Result<Page> {
      loaderArgs.push_back({order, std::to_string(limit), requireConnector ? "true" : "false"});
      // requireConnector is recorded above but has no place in the list request, so loaderArgs is
      // where a test can check it.
      auto r = client.ListResources({cursor, order, limit});
      if (!r) return fail(r.error());
      return Page{r->Resources, r->NextCursor};
    };
    // The lambda looks at programs when the model asks, so a test may remove a program after
    // start() and the same model sees it gone.
    deps.Programs.FindProgram = [this](const std::string& p) { return programs.count(p) > 0; };
    deps.Programs.Clipboard = [this](const std::string& text) -> Status {
      if (!clipboardWorks) return fail("clipboard unavailable");
      clipboard = text;
      return {};
    };
    // With realConfig set, SaveConfig keeps its default and preferences go to a file; otherwise
    // they are collected in saved, one entry per save.
    if (!realConfig) {
      deps.SaveConfig = [this](const config::Config& c) -> Status {
        saved.push_back(c);
        return {};
      };
    }
    model = std::make_unique<Model>(std::move(deps), std::move(conf));
    d = std::make_unique<Driver>(*model);
    d->Init();
    d->SendOnly(WindowSizeMsg{100, 40});
  }
  void loadAll() {
    d->Settle();
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(model->State(), StateList);
  }
  // Selects the row with this name.
  void select(const std::string& name) {
    // Starting from the top makes the result independent of the current selection. The list must
    // hold at least one row, because the selected item is dereferenced.
    d->Key("home");
    for (std::size_t i = 0; i <= model->List().Items().size(); ++i) {
      if (static_cast<const Item&>(*model->List().SelectedItem()).Name == name) return;
      d->Key("down");
    }
    FAIL() << "no row " << name;
  }
  // The reference points at the list's own item, so fetch the row again after sending messages
  // rather than keeping it.
  const Item& row(const std::string& name) {
    for (const auto& it : model->List().Items()) {
      const auto& item = static_cast<const Item&>(*it);
      if (item.Name == name) return item;
    }
    // ADD_FAILURE is used because FAIL cannot return a value, and the static item keeps the
    // returned reference valid after the function ends.
    static Item none;
    ADD_FAILURE() << "no row " << name;
    return none;
  }
  std::string status() { return StripAnsi(model->List().StatusMessage()); }
  std::string screen() { return StripAnsi(model->View()); }
  // The reply is captured by value and given to every later connect, whichever resource is named,
  // until this is called again.
  void replyToConnect(ipc::ConnectResourceReply reply) {
    agent->handlers["Ipc.ConnectResource"] = [reply](const json&) -> Result<json> { return json(reply); };
  }

  // Declared first and so destroyed last, after the model and driver that may use the directory.
  testing::TempHome home;
  std::shared_ptr<FakeAgent> agent = std::make_shared<FakeAgent>();
  // The list handler reads this on every request, so changes made after a load appear with the
  // next start().
  std::vector<ipc::Resource> resources;
  std::vector<ipc::ListResourcesRequest> pageRequests;
  std::vector<std::vector<std::string>> loaderArgs;
  // Optional because the empty string is a real cursor: "" fails the first page, "c10" the second,
  // and no value fails none.
  std::optional<std::string> failPageAt;
  std::string pageError;
  std::set<std::string> programs{"psql", "ssh"};
  bool clipboardWorks = true;
  std::string clipboard;
  bool realConfig = false;
  std::vector<config::Config> saved;
  std::unique_ptr<Model> model;
  std::unique_ptr<Driver> d;
};

TEST_F(Browser, LoadsTenAtATimeWithTheSpinnerUntilTheLastPage) {
  for (int i = 0; i < 25; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "db%02d", i);
    resources.push_back(res(name, "postgres"));
  }
  start();
  EXPECT_EQ(model->State(), StateLoading);
  EXPECT_THAT(screen(), HasSubstr("Loading resources..."));

  // Stepping to one page message at a time shows the states in between, which Settle would skip.
  // The spinner has to stay on after 10 and 20 rows and go off with the 25th.
  std::vector<std::pair<std::size_t, bool>> seen;
  while (d->StepUntil<ItemsLoadedMsg>()) seen.push_back({model->List().Items().size(), model->List().SpinnerVisible()});
  EXPECT_THAT(seen, ElementsAre(std::pair<std::size_t, bool>{10, true}, std::pair<std::size_t, bool>{20, true},
                                std::pair<std::size_t, bool>{25, false}));
  EXPECT_EQ(model->State(), StateList);
  ASSERT_EQ(pageRequests.size(), 3u);
  EXPECT_EQ(pageRequests[0].Cursor, "");
  EXPECT_EQ(pageRequests[1].Cursor, "c10");
  EXPECT_EQ(pageRequests[2].Cursor, "c20");
  for (const auto& a : loaderArgs) EXPECT_EQ(a, (std::vector<std::string>{"asc", "10", "false"}));
  // Rows in arrival order.
  EXPECT_EQ(static_cast<const Item&>(*model->List().Items()[24]).Name, "db24");
  std::string s = screen();
  EXPECT_THAT(s, HasSubstr("Resources"));
  EXPECT_THAT(s, HasSubstr("db00"));
  EXPECT_THAT(s, HasSubstr("postgres (Not connected)"));
  EXPECT_THAT(s, HasSubstr("25 items"));
}

TEST_F(Browser, QuitKeysWhileLoading) {
  for (std::string key : {"q", "esc", "ctrl+c"}) {
    start();
    EXPECT_FALSE(d->quit);
    // SendOnly leaves the first page in the queue, so the model is still loading when both this
    // key and the quit key arrive.
    d->SendOnly(KeyFromString("x"));
    EXPECT_FALSE(d->quit) << key;
    d->SendOnly(KeyFromString(key));
    EXPECT_TRUE(d->quit) << key;
  }
}

TEST_F(Browser, AFailedPageShowsOnlyTheKnownAgentErrors) {
  struct Case {
    std::string error, status;
  } cases[] = {
      {"get secret: secret not found in keyring", "You are not logged in or your token is expired. Please login again."},
      {"rpc error: token expired", "Your session has expired. Please login again."},
      {"RPC client unavailable", "Could not connect to the Ombrix agent. Please make sure it is running."},
      {"something else", ""},
  };
  // Twelve rows make two pages, so a failure can hit either the first page or the one at "c10".
  for (int i = 0; i < 12; ++i) resources.push_back(res("r" + std::to_string(i), "mysql"));
  for (const auto& c : cases) {
    for (std::string at : {"", "c10"}) {
      failPageAt = at;
      pageError = c.error;
      start();
      d->Settle();
      // A failed page still ends loading and stops the spinner. Rows that came earlier stay:
      // failing at "" leaves 0 of them, failing at "c10" leaves 10. An error the model does not
      // recognise leaves the status empty.
      EXPECT_EQ(model->State(), StateList);
      EXPECT_EQ(status(), c.status) << c.error;
      EXPECT_FALSE(model->List().SpinnerVisible());
      EXPECT_EQ(model->List().Items().size(), at.empty() ? 0u : 10u);
    }
  }
}

TEST_F(Browser, WithoutAnAgentTheListSaysSo) {
  // Built by hand because start() hands over the fake agent. LoadPage still has to be given, since
  // Deps has no default for it.
  Deps deps;
  deps.LoadPage = [](ipc::Ipc& client, const std::string& cursor, const std::string& order, std::int32_t limit,
                     bool) -> Result<Page> {
    auto r = client.ListResources({cursor, order, limit});
    if (!r) return fail(r.error());
    return Page{r->Resources, r->NextCursor};
  };
  // No client given: the unavailable one.
  model = std::make_unique<Model>(std::move(deps), config::Config{});
  d = std::make_unique<Driver>(*model);
  d->Init();
  d->Send(WindowSizeMsg{80, 24});
  EXPECT_EQ(status(), "Could not connect to the Ombrix agent. Please make sure it is running.");
  EXPECT_THAT(screen(), HasSubstr("No items"));
}

TEST_F(Browser, ConnectingPostgresAsksOnceThenAsksForTheDatabaseAndRunsPsql) {
  resources = {res("pg1", "postgres"), res("pg2", "postgres")};
  resources[0].DisplayName = "pg1";
  start();
  loadAll();
  // The first value is the local port; 6432 should reappear in the status, the row's description
  // and the psql arguments.
  replyToConnect({6432, "", "", false, false, false});

  // Key settles the queue, so the connect reply has been handled and the dialog is open by the
  // next line.
  d->Key("enter");
  auto req = agent->argsOf("Ipc.ConnectResource").at(0).get<ipc::ConnectResourceRequest>();
  EXPECT_EQ(req.ResourceName, "pg1");
  EXPECT_EQ(req.ResourceDisplayName, "pg1");
  EXPECT_EQ(req.LocalPort, 0);
  EXPECT_EQ(req.ConnectorName, "");
  EXPECT_EQ(status(), "Connected to pg1. Listening on 127.0.0.1:6432.");
  EXPECT_EQ(row("pg1").Description(), "postgres (Connected and listening on 127.0.0.1:6432)");
  ASSERT_EQ(model->State(), StateLaunchDialog);
  EXPECT_EQ(model->ConnectingItem()->Name, "pg1");
  EXPECT_THAT(screen(), HasSubstr("Do you want to launch the appropriate CLI program"));
  EXPECT_THAT(screen(), HasSubstr("Yes"));

  d->Key("right");  // "Yes"
  d->Key("enter");
  // The answer is saved as soon as it is given, before the database name is known; the name brings
  // a later save that must keep this answer.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].LaunchCommands, true);
  ASSERT_EQ(model->State(), StateDatabaseDialog);
  EXPECT_THAT(screen(), HasSubstr("Enter database"));
  EXPECT_THAT(screen(), HasSubstr("postgres"));  // the placeholder

  d->Type("mydb");
  d->Key("right");  // "Ok"
  d->Key("enter");
  ASSERT_EQ(d->execs.size(), 1u);
  EXPECT_EQ(d->execs[0], (std::vector<std::string>{"psql", "-d", "mydb", "-h", "127.0.0.1", "-p", "6432"}));
  EXPECT_EQ(model->State(), StateList);
  EXPECT_FALSE(model->ConnectingItem());
  EXPECT_EQ(saved.back().PostgresDb, "mydb");
  EXPECT_EQ(saved.back().LaunchCommands, true);

  // Enter on the connected row: no second connect, straight to the database (preference yes),
  // with the last name and the selection kept.
  d->Key("enter");
  // A connected PostgreSQL row reuses its port instead of calling the agent, so the count stays at
  // 1.
  EXPECT_EQ(agent->argsOf("Ipc.ConnectResource").size(), 1u);
  EXPECT_EQ(status(), "Already connected to pg1.");
  ASSERT_EQ(model->State(), StateDatabaseDialog);
  EXPECT_EQ(model->DbDialog().Input(), "mydb");
  // With a name already filled in, "Ok" is preselected and one Enter launches; with an empty input
  // the dialog starts on "Cancel".
  EXPECT_TRUE(model->DbDialog().OkSelected());
  d->execResult = fail("exit status 2");
  d->Key("enter");
  ASSERT_EQ(d->execs.size(), 2u);
  EXPECT_EQ(status(), "Error while running program: exit status 2");
  EXPECT_EQ(model->State(), StateList);
}

TEST_F(Browser, AnsweringNoIsRememberedAndNothingIsLaunched) {
  resources = {res("pg1", "postgres"), res("pg2", "postgres")};
  start();
  loadAll();
  replyToConnect({6432, "", "", false, false, false});
  d->Key("enter");
  ASSERT_EQ(model->State(), StateLaunchDialog);
  d->Key("enter");  // "No" is selected at first
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].LaunchCommands, false);
  EXPECT_EQ(model->State(), StateList);

  d->Key("down");
  // A different port shows that the second status comes from this reply and not from the first.
  replyToConnect({6433, "", "", false, false, false});
  d->Key("enter");
  EXPECT_EQ(status(), "Connected to pg2. Listening on 127.0.0.1:6433.");
  EXPECT_EQ(model->State(), StateList);
  d->Key("enter");
  EXPECT_EQ(status(), "Already connected to pg2.");
  EXPECT_EQ(model->State(), StateList);
  EXPECT_TRUE(d->execs.empty());
  // Later connects follow the stored answer without asking, so nothing more is saved.
  EXPECT_EQ(saved.size(), 1u);
}

TEST_F(Browser, DatabaseDialogCancelsAndRefusesAnEmptyName) {
  resources = {res("pg1", "postgres", true)};
  resources[0].LocalPort = 5432;
  // The config holds no database name and a yes to launching, so Enter on the connected row skips
  // the first question.
  start({std::nullopt, true});
  loadAll();

  d->Key("enter");
  ASSERT_EQ(model->State(), StateDatabaseDialog);
  EXPECT_FALSE(model->DbDialog().OkSelected());  // "Cancel" first
  d->Type("mydb");
  d->Key("enter");
  EXPECT_EQ(model->State(), StateList);
  EXPECT_FALSE(model->ConnectingItem());
  EXPECT_TRUE(d->execs.empty());

  d->Key("enter");
  ASSERT_EQ(model->State(), StateDatabaseDialog);
  EXPECT_EQ(model->DbDialog().Input(), "") << "a cancelled name is not kept";
  d->Key("right");
  d->Key("enter");
  EXPECT_EQ(status(), "Database name cannot be empty");
  EXPECT_EQ(model->State(), StateList);
  EXPECT_TRUE(d->execs.empty());
  // Neither cancelling nor an empty name may change the stored preferences.
  EXPECT_TRUE(saved.empty());
}

TEST_F(Browser, AMissingPsqlPutsTheCommandOnTheClipboard) {
  resources = {res("pg1", "postgres", true)};
  resources[0].LocalPort = 5432;
  programs.clear();
  agent->handlers["Ipc.DisconnectResource"] = [](const json&) -> Result<json> { return json::object(); };
  for (bool works : {true, false}) {
    clipboardWorks = works;
    // The fixture keeps the clipboard between rounds, so the first round's command is cleared
    // before the second.
    clipboard.clear();
    start({"mydb", true});
    loadAll();
    d->Key("enter");
    ASSERT_EQ(model->State(), StateDatabaseDialog);
    // Pressing right just when "Ok" is not yet selected keeps this step independent of where the
    // dialog starts.
    if (!model->DbDialog().OkSelected()) d->Key("right");
    d->Key("enter");
    EXPECT_TRUE(d->execs.empty());
    EXPECT_EQ(model->State(), StateList);
    if (works) {
      EXPECT_EQ(status(),
                "'psql' not found in PATH; the full command has been copied to your clipboard to run in your terminal");
      EXPECT_EQ(clipboard, "psql -d mydb -h 127.0.0.1 -p 5432");
    } else {
      EXPECT_EQ(status(), "'psql' not found in PATH; please use 'psql -d mydb -h 127.0.0.1 -p 5432' to run the "
                          "program in your terminal");
    }
    // Still usable.
    d->Key("backspace");
    // rfind from position 0 is a prefix test, so any status beginning with "Disconnect" passes.
    EXPECT_EQ(status().rfind("Disconnect", 0), 0u) << status();
  }
}

TEST_F(Browser, SshConnectsAgainAndLaunchesTheClient) {
  resources = {res("box", "ssh", true)};
  start({std::nullopt, true});
  loadAll();
  replyToConnect({0, "", "/h/.ssh/config", false, false, true});

  d->Key("enter");
  // Unlike PostgreSQL, an SSH row that is already connected calls the agent again, and the status
  // then says "Reconnected".
  EXPECT_EQ(agent->argsOf("Ipc.ConnectResource").size(), 1u) << "ssh reconnects";
  EXPECT_EQ(status(), "Reconnected to box. Configured in /h/.ssh/config.");
  ASSERT_EQ(d->execs.size(), 1u);
  // The host argument is the resource name with "ombrix-" in front, so "box" becomes "ombrix-box".
  EXPECT_EQ(d->execs[0], (std::vector<std::string>{"ssh", "ombrix-box"}));
  EXPECT_EQ(model->State(), StateList);

  programs.erase("ssh");
  d->Key("enter");
  EXPECT_EQ(d->execs.size(), 1u);
  EXPECT_EQ(status(), "'ssh' not found in PATH; the full command has been copied to your clipboard to run in your terminal");
  EXPECT_EQ(clipboard, "ssh ombrix-box");
  EXPECT_EQ(model->State(), StateList);
  EXPECT_FALSE(model->ConnectingItem());
}

TEST_F(Browser, KubernetesReconnectMovesTheCurrentContextMark) {
  resources = {res("k1", "kubernetes", true), res("k2", "kubernetes"), res("k3", "kubernetes", true),
               res("pg", "postgres", true)};
  // k1 starts with the mark and k3 is connected without it, so the test can follow the mark from
  // k1 to k2 and then to k3.
  resources[0].IsCurrentContext = true;
  resources[0].ConfigPath = "/h/.kube/config";
  resources[2].ConfigPath = "/h/.kube/config";
  resources[3].IsCurrentContext = true;  // another technology keeps its mark
  start();
  loadAll();
  replyToConnect({0, "", "/h/.kube/config", true, false, false});

  select("k2");
  d->Key("enter");
  EXPECT_EQ(status(), "Connected to k2. Configured in /h/.kube/config.");
  EXPECT_EQ(model->State(), StateList);
  // Moving the mark clears it on other rows of the same technology, which is why the pg row keeps
  // its own.
  EXPECT_FALSE(row("k1").Resource.IsCurrentContext);
  EXPECT_TRUE(row("k2").Resource.IsCurrentContext);
  EXPECT_TRUE(row("pg").Resource.IsCurrentContext);
  EXPECT_EQ(row("k2").Description(), "kubernetes (Configured in /h/.kube/config, current context)");
  EXPECT_EQ(row("k1").Description(), "kubernetes (Configured in /h/.kube/config)");

  select("k3");
  d->Key("enter");
  EXPECT_EQ(status(), "Reconnected to k3. Configured in /h/.kube/config.");
  EXPECT_FALSE(row("k2").Resource.IsCurrentContext);
  EXPECT_TRUE(row("k3").Resource.IsCurrentContext);
}

TEST_F(Browser, BackspaceDisconnectsAndTheNewContextIsMarked) {
  resources = {res("k1", "kubernetes", true), res("k2", "kubernetes", true), res("pg", "postgres")};
  resources[1].IsCurrentContext = true;
  resources[1].ConfigPath = "/h/.kube/config";
  start();
  loadAll();

  select("pg");
  d->Key("backspace");
  // A row that is not connected is answered locally, so no request reaches the agent.
  EXPECT_EQ(status(), "Not connected to pg.");
  EXPECT_TRUE(agent->argsOf("Ipc.DisconnectResource").empty());

  agent->handlers["Ipc.DisconnectResource"] = [](const json&) -> Result<json> {
    return json(ipc::DisconnectResourceReply{"k1"});
  };
  select("k2");
  // SendOnly holds the outcome back in the queue, so the interim status and the spinner can be
  // seen before Settle delivers it.
  d->SendOnly(KeyFromString("backspace"));
  EXPECT_EQ(status(), "Disconnecting from k2");
  EXPECT_TRUE(model->List().SpinnerVisible());
  d->Settle();
  EXPECT_FALSE(model->List().SpinnerVisible());
  // The argument is the bare resource name as a JSON string, not an object as for connecting.
  EXPECT_EQ(agent->argsOf("Ipc.DisconnectResource").at(0), json("k2"));
  EXPECT_EQ(status(), "Disconnected from k2. New context: k1.");
  // The agent names the context that takes over, and its row gets the mark while the disconnected
  // row loses its mark, port and path.
  EXPECT_TRUE(row("k1").Resource.IsCurrentContext);
  const auto& k2 = row("k2").Resource;
  EXPECT_FALSE(k2.IsConnected);
  EXPECT_FALSE(k2.IsCurrentContext);
  EXPECT_EQ(k2.LocalPort, 0);
  EXPECT_EQ(k2.ConfigPath, "");

  agent->handlers["Ipc.DisconnectResource"] = [](const json&) -> Result<json> {
    // An empty reply means there is no new context, so the status leaves that part out.
    return json(ipc::DisconnectResourceReply{});
  };
  select("k1");
  d->Key("backspace");
  EXPECT_EQ(status(), "Disconnected from k1.");
}

TEST_F(Browser, AgentErrorsBecomeStatusesAndTheBrowserStaysUsable) {
  resources = {res("pg1", "postgres"), res("k1", "kubernetes", true)};
  start();
  loadAll();
  agent->handlers["Ipc.ConnectResource"] = [](const json&) -> Result<json> { return fail("Resource not found"); };
  d->Key("enter");
  EXPECT_EQ(status(), "Error connecting to pg1: Resource not found");
  EXPECT_EQ(model->State(), StateList);
  EXPECT_FALSE(row("pg1").Resource.IsConnected);

  // The agent goes away mid-session.
  agent->dead = true;
  // The handler for this method is still installed; the changed error text shows that the dead
  // agent refused the call first.
  d->Key("enter");
  EXPECT_EQ(status(), "Error connecting to pg1: connection is shut down");
  select("k1");
  d->Key("backspace");
  EXPECT_EQ(status(), "Error disconnecting from k1: connection is shut down");
  // A failed disconnect must leave the row connected, since nothing changed on the agent's side.
  EXPECT_TRUE(row("k1").Resource.IsConnected);
  d->Key("down");
  d->Key("up");
  EXPECT_FALSE(d->quit);
  d->Key("q");
  EXPECT_TRUE(d->quit);
}

TEST_F(Browser, ALateResultUpdatesItsOwnRowWhereverTheSelectionIs) {
  resources = {res("pg1", "postgres"), res("pg2", "postgres")};
  // Launching is declined in advance, so no dialog opens over the list when the late result comes
  // in.
  start({std::nullopt, false});
  loadAll();
  replyToConnect({6432, "", "", false, false, false});
  d->SendOnly(KeyFromString("enter"));  // the result waits in the queue
  // The selection is on pg2 before pg1's result is handled, so a model that updated the selected
  // row would mark the wrong one.
  d->SendOnly(KeyFromString("down"));
  d->Settle();
  EXPECT_TRUE(row("pg1").Resource.IsConnected);
  EXPECT_FALSE(row("pg2").Resource.IsConnected);
  EXPECT_EQ(static_cast<const Item&>(*model->List().SelectedItem()).Name, "pg2");
}

TEST_F(Browser, TypingAFilterNeverConnects) {
  resources = {res("alpha", "postgres"), res("beta", "postgres")};
  start({std::nullopt, false});
  loadAll();
  replyToConnect({6432, "", "", false, false, false});
  d->Key("/");
  // "bet" matches beta but not alpha, so beta is the selected row once the filter is applied.
  d->Type("bet");
  d->Key("enter");  // applies the filter
  EXPECT_TRUE(agent->argsOf("Ipc.ConnectResource").empty());
  // The first Enter belonged to the filter input; this one reaches the row and connects.
  d->Key("enter");
  ASSERT_EQ(agent->argsOf("Ipc.ConnectResource").size(), 1u);
  EXPECT_EQ(agent->argsOf("Ipc.ConnectResource")[0]["ResourceName"], "beta");
  EXPECT_EQ(status(), "Connected to beta. Listening on 127.0.0.1:6432.");
}

TEST_F(Browser, ContainerRowsConnectByResourceNameWithTheirContainer) {
  auto r = res("ecs1", "ssh");
  // Name and DisplayName differ here, so the test can tell them apart: requests go by "ecs1",
  // statuses show "ecs1-0123-api".
  r.DisplayName = "ecs1-0123-api";
  r.TaskArn = "arn:aws:ecs:us-east-1:1:task/dev/0123";
  r.ContainerName = "api";
  r.RuntimeId = "0123-99";
  resources = {r};
  start({std::nullopt, false});
  loadAll();
  replyToConnect({0, "", "/h/.ssh/config", false, false, false});
  d->Key("enter");
  auto req = agent->argsOf("Ipc.ConnectResource").at(0).get<ipc::ConnectResourceRequest>();
  EXPECT_EQ(req.ResourceName, "ecs1");
  EXPECT_EQ(req.ResourceDisplayName, "ecs1-0123-api");
  EXPECT_EQ(req.ECSTaskArn, r.TaskArn);
  EXPECT_EQ(req.ECSContainerName, "api");
  EXPECT_EQ(req.ECSRuntimeID, "0123-99");
  EXPECT_EQ(status(), "Connected to ecs1-0123-api. Configured in /h/.ssh/config.");

  agent->handlers["Ipc.DisconnectResource"] = [](const json&) -> Result<json> { return json::object(); };
  d->Key("backspace");
  EXPECT_EQ(agent->argsOf("Ipc.DisconnectResource").at(0), json("ecs1"));
  EXPECT_EQ(status(), "Disconnected from ecs1-0123-api.");
}

TEST_F(Browser, PreferencesAreKeptInConfigToml) {
  // Must be set before start(), which decides there whether saves are recorded or written.
  realConfig = true;
  resources = {res("pg1", "postgres")};
  start();
  loadAll();
  replyToConnect({6432, "", "", false, false, false});
  d->Key("enter");
  d->Key("right");
  d->Key("enter");
  d->Type("sales");
  d->Key("right");
  d->Key("enter");
  ASSERT_EQ(d->execs.size(), 1u);
  std::ifstream in(home.home() + "/.ombrix/config.toml");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Both preferences are in the file, so saving the database name did not drop the earlier answer.
  EXPECT_EQ(text, "postgres_db = \"sales\"\nlaunch_commands = true\n");

  // The next run asks nothing and offers the last name.
  config::Config conf;
  ASSERT_TRUE(config::Load(conf));
  // Marking the resource connected lets Enter go straight to the dialog, where the name can come
  // from nowhere but the loaded file.
  resources[0].IsConnected = true;
  start(conf);
  loadAll();
  d->Key("enter");
  ASSERT_EQ(model->State(), StateDatabaseDialog);
  EXPECT_EQ(model->DbDialog().Input(), "sales");
}

// The screen in every state, for windows from nothing to large and a burst of resizes.
TEST_F(Browser, AnyWindowSizeRendersAndTheLastOneFitsExactly) {
  for (int i = 0; i < 12; ++i) resources.push_back(res("db" + std::to_string(i), "postgres", i == 0));
  resources[0].LocalPort = 5432;
  start({std::nullopt, true});
  const std::vector<std::pair<int, int>> sizes{{0, 0}, {1, 1}, {3, 2}, {5, 3}, {10, 4}, {2, 50}, {200, 5}, {30, 10}};
  // The odd sizes just have to render without failing. The measurements come from a final 80 by 24
  // window, so they show that nothing from the earlier sizes sticks. SendOnly keeps queued pages
  // undelivered, which lets the first run stay in the loading state.
  auto storm = [&] {
    for (auto [w, h] : sizes) {
      d->SendOnly(WindowSizeMsg{w, h});
      (void)model->View();
    }
    d->SendOnly(WindowSizeMsg{80, 24});
    auto lines = SplitLines(model->View());
    // Two lines more than the window are tolerated here for the dialog; the loading and list
    // screens are held to exactly 24 by the returned pair.
    EXPECT_LE(lines.size(), 26u);
    int widest = 0;
    for (const auto& l : lines) widest = std::max(widest, StringWidth(l));
    return std::pair<int, int>{widest, static_cast<int>(lines.size())};
  };
  EXPECT_EQ(storm(), (std::pair<int, int>{80, 24}));  // loading
  EXPECT_THAT(screen(), HasSubstr("Loading resources..."));
  loadAll();
  EXPECT_EQ(storm(), (std::pair<int, int>{80, 24}));  // list
  EXPECT_THAT(screen(), HasSubstr("Resources"));
  d->Key("enter");
  ASSERT_EQ(model->State(), StateDatabaseDialog);
  // The returned size is not compared for the dialog, so just the line bound inside applies.
  storm();
  // As drawn: cut to the window, the question and the buttons are whole.
  std::string drawn;
  // Lines are cut at 80 columns as the window would cut them, so text found below is text the user
  // can see.
  for (auto& l : SplitLines(screen())) drawn += Truncate(l, 80) + "\n";
  EXPECT_THAT(drawn, HasSubstr("Enter database"));
  EXPECT_THAT(drawn, HasSubstr("Cancel"));
  EXPECT_THAT(drawn, Not(HasSubstr("Loading")));
}

}  // namespace
}  // namespace ombrix::tui::browser
