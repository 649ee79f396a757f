// The real agent's tray under a private X server and session bus: the StatusNotifierItem
// and its menu as a tray host sees them, and how the agent ends.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "child_process.h"
#include "core/process.h"
#include "ipc/ipc_client.h"
#include "temp_home.h"

namespace ombrix::agent::tray {
namespace {

using namespace std::chrono_literals;
using ombrix::testing::ChildProcess;
using ombrix::testing::eventually;

// An X server on a display number it picks itself.
class Display {
 public:
  // Xvfb writes its chosen number and a newline to the descriptor given with -displayfd, so "99"
  // becomes ":99". The name stays empty when the program is missing, the pipe fails or no digit
  // arrives, and the tests check for that.
  explicit Display(const std::string& dir) {
    auto program = process::which("Xvfb");
    int fds[2];
    if (!program || ::pipe(fds) != 0) return;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // The child has to inherit the write end, so only the read end is marked close-on-exec. Our
    // own copy of the write end is closed after the start; otherwise a dying Xvfb would never show
    // as end of file.
    xvfb_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{*program, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                                 "-screen", "0", "640x480x24"},
        std::vector<std::string>{}, dir);
    ::close(fds[1]);
    // The limit of 15 s applies to each byte, not to the whole number. End of file, an error or
    // the newline also ends the loop.
    pollfd p{fds[0], POLLIN, 0};
    std::string number;
    char c;
    while (::poll(&p, 1, 15000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~Display() {
    // Null when the constructor gave up before starting the server.
    if (xvfb_) {
      xvfb_->signal(SIGTERM);
      xvfb_->wait(10s);
    }
  }
  const std::string& name() const { return name_; }

 private:
  std::unique_ptr<ChildProcess> xvfb_;
  std::string name_;
};

// A session bus of our own; nothing is started on demand, so no keyring or tray host appears.
class SessionBus {
 public:
  explicit SessionBus(const std::string& dir) {
    std::string socket = dir + "/bus";
    // Written before the daemon starts, since it reads the file on startup. The policy lets any
    // client own any name, which the watcher name below needs, and no service directory is listed,
    // so the bus has nothing to activate.
    std::ofstream(dir + "/bus.conf") << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                                        "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                        "<busconfig><type>session</type><listen>unix:path="
                                     << socket
                                     << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                        "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                        "<allow own=\"*\"/></policy></busconfig>\n";
    auto program = process::which("dbus-daemon");
    if (!program) return;
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{*program, "--config-file=" + dir + "/bus.conf", "--nofork"},
        std::vector<std::string>{}, dir);
    // The address is set only once the socket exists, so a client given it does not connect too
    // early. An empty address tells the test that the bus did not come up.
    if (eventually([&] { return std::filesystem::exists(socket); }, 10s)) address_ = "unix:path=" + socket;
  }
  ~SessionBus() {
    if (!daemon_) return;
    daemon_->signal(SIGTERM);
    daemon_->wait(10s);
  }
  const std::string& address() const { return address_; }

 private:
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

// GDBus checks incoming calls against this description before onCall sees them, so the handler can
// unpack its one string argument without testing the type.
const char* const kWatcherXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>)";

// The defaults are those of the dbusmenu protocol, where a property at its default may be left
// out: an item without "visible" is visible, and one without "toggle-state" has -1.
struct MenuNode {
  int id = 0;
  std::string label, type, toggleType, childrenDisplay;
  bool visible = true, enabled = true;
  int toggleState = -1;
  std::vector<MenuNode> children;
};

// Plays the desktop's tray host: takes registrations and reads items back.
class TrayHost {
 public:
  // Waits until serve() has either connected or failed. conn_ and loop_ are set before started_
  // is, under the same mutex, and do not change afterwards, so other methods read them without
  // locking.
  explicit TrayHost(const std::string& address) {
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return started_; });
  }
  ~TrayHost() {
    // Without a connection there is no loop, and the thread ends by itself.
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool ready() const { return conn_ != nullptr; }

  // Bus name and object path of the first registered item.
  std::optional<std::pair<std::string, std::string>> item(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // Registrations arrive on the serving thread, which wakes this wait; running into the timeout
    // gives nullopt.
    if (!cv_.wait_for(lock, timeout, [&] { return item_.has_value(); })) return std::nullopt;
    return item_;
  }

  // The caller owns the returned value and must unref it. It holds its own reference, so the reply
  // around it can be released first. Null means the call failed, which call() has already recorded
  // as a test failure.
  GVariant* property(const std::pair<std::string, std::string>& item, const char* name) {
    GVariant* reply = call(item.first, item.second, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  std::string text(const std::pair<std::string, std::string>& item, const char* name) {
    GVariant* v = property(item, name);
    if (!v) return "(none)";
    std::string out = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return out;
  }

  std::optional<MenuNode> layout(const std::string& bus, const std::string& menuPath) {
    // Parent 0 is the root, depth -1 asks for the whole tree and the empty name list asks for all
    // properties. The reply holds a revision followed by the layout, hence child 1 below.
    GVariant* reply = call(bus, menuPath, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return std::nullopt;
    GVariant* root = g_variant_get_child_value(reply, 1);
    MenuNode node = parse(root);
    g_variant_unref(root);
    g_variant_unref(reply);
    return node;
  }
  // True says only that the menu answered the call. The handling may come later, so callers poll
  // for the effect.
  bool click(const std::string& bus, const std::string& menuPath, int id) {
    GVariant* reply = call(bus, menuPath, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

 private:
  // A node is an id, a property dictionary and an array of children, each child boxed in a variant
  // of the same shape, which is why this calls itself for each one.
  static MenuNode parse(GVariant* v) {
    MenuNode n;
    GVariant* props = nullptr;
    GVariantIter* kids = nullptr;
    g_variant_get(v, "(i@a{sv}av)", &n.id, &props, &kids);
    GVariantIter it;
    g_variant_iter_init(&it, props);
    const char* key;
    GVariant* value;
    // The key is borrowed from the dictionary and must not be freed, while the value is a new
    // reference released at the end of each turn. Unknown properties are skipped and absent ones
    // leave the MenuNode default.
    while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
      std::string k = key;
      if (k == "label") n.label = g_variant_get_string(value, nullptr);
      if (k == "type") n.type = g_variant_get_string(value, nullptr);
      if (k == "toggle-type") n.toggleType = g_variant_get_string(value, nullptr);
      if (k == "children-display") n.childrenDisplay = g_variant_get_string(value, nullptr);
      if (k == "visible") n.visible = g_variant_get_boolean(value);
      if (k == "enabled") n.enabled = g_variant_get_boolean(value);
      if (k == "toggle-state") n.toggleState = g_variant_get_int32(value);
      g_variant_unref(value);
    }
    g_variant_unref(props);
    GVariant* child;
    // "v" takes the child out of its box, so parse() receives the bare node it expects.
    while (g_variant_iter_next(kids, "v", &child)) {
      n.children.push_back(parse(child));
      g_variant_unref(child);
    }
    g_variant_iter_free(kids);
    return n;
  }

  // Blocks the calling thread for up to 10 s while the serving thread goes on answering the agent.
  // The floating `args` is consumed by the call. An error is recorded without ending the test, and
  // null is returned.
  GVariant* call(const std::string& bus, const std::string& path, const char* iface, const char* method,
                 GVariant* args) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(conn_, bus.c_str(), path.c_str(), iface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
    if (err) {
      ADD_FAILURE() << method << ": " << err->message;
      g_error_free(err);
    }
    return reply;
  }

  // Runs on the serving thread, so what it stores for the test thread is guarded by mu_.
  static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<TrayHost*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const char* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      std::string s = service;
      std::lock_guard lock(self->mu_);
      // Items register with either an object path or a bus name. A path such as "/Item" sent by
      // ":1.5" is stored as that sender and that path; a name is paired with the standard path.
      // Later registrations do not replace the first.
      if (!self->item_)
        self->item_ = s.starts_with("/") ? std::pair(std::string(sender), s) : std::pair(s, "/StatusNotifierItem");
      self->cv_.notify_all();
    }
    // Host registrations end here as well: each call needs an answer, or the caller would wait for
    // its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                         gpointer) {
    std::string n = name;
    // A host is reported from the beginning, since an item may hold back while there is none. The
    // remaining property, the list of items, is answered as empty even after a registration.
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (n == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  void serve(const std::string& address) {
    GMainContext* ctx = g_main_context_new();
    // GDBus delivers calls to the context that is the thread's default at registration. Without
    // this step they would go to the global context, which nothing runs in this process.
    g_main_context_push_thread_default(ctx);
    GError* err = nullptr;
    // Opens a private connection to the test's bus instead of the shared one from the environment.
    // As a message bus connection it also gets a unique name of its own.
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    GDBusNodeInfo* info = conn ? g_dbus_node_info_new_for_xml(kWatcherXml, nullptr) : nullptr;
    if (conn) {
      static const GDBusInterfaceVTable vtable = {onCall, onGet, nullptr, {}};
      // The object is in place before the name is requested, so a client that sees the name appear
      // can call it at once.
      g_dbus_connection_register_object(conn, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
      GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
      if (r) g_variant_unref(r);
      loop_ = g_main_loop_new(ctx, FALSE);
    } else if (err) {
      g_error_free(err);
    }
    {
      // Done after a failed connection too, or the constructor would wait forever; conn_ is then
      // null and ready() is false.
      std::lock_guard lock(mu_);
      conn_ = conn;
      started_ = true;
      cv_.notify_all();
    }
    // Stays here until the destructor quits the loop; what was set up above is then released on
    // this same thread.
    if (loop_) g_main_loop_run(loop_);
    if (loop_) g_main_loop_unref(loop_);
    if (info) g_dbus_node_info_unref(info);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  GDBusConnection* conn_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::optional<std::pair<std::string, std::string>> item_;
};

class TrayProcess : public ::testing::Test {
 protected:
  std::vector<std::string> env(std::vector<std::string> extra) {
    auto e = home.env();
    // Forcing the X11 backend and blanking WAYLAND_DISPLAY keep the agent on the test's Xvfb when
    // the suite runs inside a Wayland session.
    for (const char* kv : {"X_OMBRIX_APP_MODE=agent", "X_OMBRIX_ENV=", "LOG_LEVEL=debug", "OMBRIX_API_KEY=",
                           "NO_AT_BRIDGE=1", "GDK_BACKEND=x11", "WAYLAND_DISPLAY="})
      e.push_back(kv);
    // Sends the autostart entry into the temporary home, where the test looks for it.
    e.push_back("XDG_CONFIG_HOME=" + home.home() + "/.config");
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }
  std::unique_ptr<ChildProcess> start(std::vector<std::string> extra, std::string program = "") {
    if (program.empty()) program = agentPath();
    return std::make_unique<ChildProcess>(std::vector<std::string>{program}, env(std::move(extra)), home.home());
  }
  // The program alone in a folder of its own, as if installed without its tray module.
  std::string programWithoutModule() {
    std::string dir = home.home() + "/bare";
    std::filesystem::create_directories(dir);
    // Only the executable is copied, so the module is not found beside it. Overwriting allows a
    // second call in the same home.
    std::filesystem::copy_file(agentPath(), dir + "/ombrix", std::filesystem::copy_options::overwrite_existing);
    return dir + "/ombrix";
  }
  std::string agentPath() { return ombrix::testing::buildDir() + "/ombrix"; }
  std::string logFile() { return ombrix::testing::readFile(home.home() + "/AppData/Local/Ombrix/Logs/main.log"); }
  bool serving() {
    // Points this process at the agent's home, so that the client looks for the socket in the same
    // place.
    home.apply();
    return ipc::Ipc::New(false).IsAvailable();
  }
  // Quit over the socket ends a tray agent once, with status 0.
  void quitOverIpc(ChildProcess& agent) {
    home.apply();
    auto client = ipc::Ipc::New(false);
    ASSERT_TRUE(client.IsAvailable());
    (void)client.Quit();
    // A run that outlasts the 20 s yields no status, which differs from 0 as well.
    EXPECT_EQ(agent.wait(20s), 0) << agent.err();
    EXPECT_EQ(countOf(logFile(), "Received signal, exiting"), 1u);
  }
  static std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  ombrix::testing::TempHome home;
};

// Gives one string for each row, with submenu rows indented by two spaces, for example "Logout
// (hidden)" or "  Start on Login [x]". It goes two levels deep, and for submenu rows it shows only
// a set mark, not whether they are hidden or disabled.
std::vector<std::string> flatten(const MenuNode& root) {
  std::vector<std::string> out;
  for (const auto& c : root.children) {
    std::string row = c.type == "separator" ? "-" : c.label;
    if (!c.visible) row += " (hidden)";
    if (!c.enabled) row += " (disabled)";
    if (c.toggleType == "checkmark") row += c.toggleState == 1 ? " [x]" : " [ ]";
    out.push_back(row);
    for (const auto& g : c.children) out.push_back("  " + g.label + (g.toggleState == 1 ? " [x]" : ""));
  }
  return out;
}

// Searches depth first and returns the first exact match. Hidden rows are found as well.
std::optional<int> idOf(const MenuNode& node, const std::string& label) {
  if (node.label == label) return node.id;
  for (const auto& c : node.children)
    if (auto id = idOf(c, label)) return id;
  return std::nullopt;
}

TEST_F(TrayProcess, RegistersItsItemWithTheMenuAndQuitsOnIpcQuit) {
  Display display(home.home());
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start (./run deps installs it)";
  SessionBus bus(home.home());
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  // The host owns the watcher name before the agent starts, so the registration finds it. Bus and
  // display are declared ahead of the agent and therefore outlive it.
  TrayHost host(bus.address());
  ASSERT_TRUE(host.ready());

  auto agent = start({"DISPLAY=" + display.name(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  auto item = host.item(30s);
  ASSERT_TRUE(item) << agent->err();
  EXPECT_EQ(host.text(*item, "Id"), "ombrix");
  EXPECT_EQ(host.text(*item, "Title"), "Ombrix");
  EXPECT_EQ(host.text(*item, "IconName"), "ombrix-tray");
  std::string iconDir = host.text(*item, "IconThemePath");
  EXPECT_TRUE(std::filesystem::exists(iconDir + "/ombrix-tray.png")) << iconDir;
  EXPECT_TRUE(std::filesystem::exists(iconDir + "/ombrix-tray-update.png")) << iconDir;
  EXPECT_EQ(host.text(*item, "Status"), "Active");
  std::string menu = host.text(*item, "Menu");

  std::vector<std::string> atStart = {"Connected (disabled)",
                                      "-",
                                      "Version 0.5.5 (disabled)",
                                      "Running latest version (disabled)",
                                      "Download update (hidden)",
                                      "Preferences",
                                      "  Install in PATH",
                                      "  Start on Login",
                                      "About Ombrix",
                                      "-",
                                      "Logout",
                                      "Login (hidden)",
                                      "Quit"};
  // Signing out changes three rows of the flattened list: 0 is the state, 10 is Logout and 11 is
  // Login. Submenu rows count too, so a new menu item above them shifts these indexes.
  std::vector<std::string> signedOut = atStart;
  signedOut[0] = "Disconnected (disabled)";
  signedOut[10] = "Logout (hidden)";
  signedOut[11] = "Login";
  std::vector<std::string> seen;
  // No session in this home: within one status round the menu says so.
  ASSERT_TRUE(eventually(
      [&] {
        auto l = host.layout(item->first, menu);
        // When a layout cannot be read, the previous one stays in `seen` for the failure message.
        if (l) seen = flatten(*l);
        return seen == signedOut || seen == atStart;
      },
      10s))
      << ::testing::PrintToString(seen);
  // The wait above accepts both menus because the first status round may already be over. This one
  // insists on the signed-out menu and leaves 15 s for a 5 s round.
  ASSERT_TRUE(eventually(
      [&] {
        auto l = host.layout(item->first, menu);
        if (l) seen = flatten(*l);
        return seen == signedOut;
      },
      15s))
      << ::testing::PrintToString(seen);

  // Start on Login, clicked in the host: the entry is written and the mark follows.
  auto root = host.layout(item->first, menu);
  ASSERT_TRUE(root);
  auto startOnLogin = idOf(*root, "Start on Login");
  ASSERT_TRUE(startOnLogin);
  ASSERT_TRUE(host.click(item->first, menu, *startOnLogin));
  std::string entry = home.home() + "/.config/autostart/ombrix-agent.desktop";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(entry); }, 10s)) << logFile();
  // The entry names the program by its resolved path, so links in the build path are resolved here
  // too. Quotes, argument and newline are part of the search, so nothing may follow "agent" on
  // that line.
  EXPECT_NE(ombrix::testing::readFile(entry).find("Exec=\"" + std::filesystem::canonical(agentPath()).string() +
                                                  "\" agent\n"),
            std::string::npos);
  EXPECT_TRUE(eventually(
      [&] {
        auto l = host.layout(item->first, menu);
        // Row 7 is Start on Login, as in the lists above; hidden rows stay in the list, so the
        // index holds whether signed in or not.
        return l && flatten(*l)[7] == "  Start on Login [x]";
      },
      10s));

  quitOverIpc(*agent);
}

TEST_F(TrayProcess, WithoutATrayItKeepsRunningUntilQuitOrASignal) {
  Display display(home.home());
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start (./run deps installs it)";
  SessionBus bus(home.home());
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  // A null `logged` skips the log check, and `bySignal` chooses SIGTERM over a quit through the
  // socket.
  struct Case {
    const char* name;
    std::vector<std::string> env;
    const char* logged;
    bool bySignal;
    bool withoutModule = false;
  } cases[] = {
      // A desktop without a tray host: the item has nobody to register with.
      {"no tray host", {"DISPLAY=" + display.name(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address()}, nullptr, false},
      {"no display", {"DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=" + bus.address()}, "no graphical session", false},
      {"no session bus",
       {"DISPLAY=" + display.name(), "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.home() + "/no-bus"},
       "no D-Bus session bus",
       false},
      {"no display, ended by a signal", {"DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=" + bus.address()}, nullptr, true},
      {"no tray module",
       {"DISPLAY=" + display.name(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address()},
       "cannot load the tray module: libombrix-tray.so not found",
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed before each start, so that the counts below cover this run only.
    std::filesystem::remove(home.home() + "/AppData/Local/Ombrix/Logs/main.log");
    auto agent = start(c.env, c.withoutModule ? programWithoutModule() : "");
    // An answering socket shows that the agent got through its start without a tray.
    ASSERT_TRUE(eventually([&] { return serving(); }, 15s)) << agent->err();
    if (c.logged) {
      ASSERT_TRUE(eventually([&] { return logFile().find(c.logged) != std::string::npos; }, 10s)) << logFile();
      EXPECT_EQ(countOf(logFile(), "No tray available"), 1u);
    }
    // One second without an exit status: the missing tray must not end the agent.
    EXPECT_FALSE(agent->wait(1s));  // still running
    if (c.bySignal) {
      agent->signal(SIGTERM);
      // A signal has to end the agent as the socket quit does, with status 0 and a single exit
      // line in the log.
      EXPECT_EQ(agent->wait(20s), 0);
      EXPECT_EQ(countOf(logFile(), "Received signal, exiting"), 1u);
    } else {
      quitOverIpc(*agent);
    }
  }
}

}  // namespace
}  // namespace ombrix::agent::tray
