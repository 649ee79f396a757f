// `ombrix ls` as a user sees it: the real executable in a real terminal (tmux), a real
// headless agent and the development control plane with 25 resources, in a temporary home.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "artifacts.h"
#include "cli_programs.h"
#include "core/process.h"
#include "loopback_listener.h"

namespace ombrix::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

const std::string kApiKey = "e2e-browser-key";

std::string envValue(const std::vector<std::string>& env, const std::string& name) {
  std::string value;
  for (const auto& e : env)
    if (e.starts_with(name + "=")) value = e.substr(name.size() + 1);
  return value;
}

// 25 resources, sorted by name: two Kubernetes clusters, one PostgreSQL database and 22 others.
// Every Connector is a closed loopback port.
std::string stateYaml() {
  std::string connector = "linked_connectors: [{id: con-1, name: c1, hostname: 127.0.0.1, listener_port: 1, "
                          "listener_id: lis-1}]";
  std::string y = "users:\n  - {id: usr-ann, org_id: org-dev, username: ann, email: ann@example.com, first_name: "
                  "Ann, last_name: Example, api_keys: [" + kApiKey + "]}\n"
                  "database_credentials: {username: ann, password: dev-password, lifetime: 1h}\n"
                  "server_tls_config: disabled\n"
                  "resources:\n";
  auto add = [&](const std::string& name, const std::string& tech) {
    y += "  - {name: " + name + ", technology: " + tech + ", hostname: " + name + ".internal, port: 5432, " +
         connector + "}\n";
  };
  add("k1", "kubernetes");
  add("k2", "kubernetes");
  add("pg1", "postgres");
  for (int i = 1; i <= 22; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "res%02d", i);
    add(name, i % 2 ? "mysql" : "http");
  }
  return y;
}

// A loopback relay in front of the control plane that holds each resource-list request back,
// so the pages reach the screen one by one.
class SlowPages {
 public:
  SlowPages(int targetPort, std::chrono::milliseconds delay) : target_(targetPort), delay_(delay) {
    auto l = testing::listenOnLoopback();
    listen_ = l.fd;
    port_ = l.port;
    if (listen_ < 0) return;
    accepter_ = std::thread([this] { acceptLoop(); });
  }
  ~SlowPages() {
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    if (accepter_.joinable()) accepter_.join();
    ::close(listen_);
    {
      std::lock_guard lock(mu_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : pumps_) t.join();
    for (int fd : fds_) ::close(fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  static int dial(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  void acceptLoop() {
    while (!stopping_) {
      int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      int server = dial(target_);
      std::lock_guard lock(mu_);
      fds_.push_back(client);
      if (server < 0) {
        ::shutdown(client, SHUT_RDWR);
        continue;
      }
      fds_.push_back(server);
      pumps_.emplace_back([this, client, server] { pump(client, server, true); });
      pumps_.emplace_back([this, client, server] { pump(server, client, false); });
    }
  }
  void pump(int from, int to, bool requests) {
    char buf[16384];
    for (;;) {
      ssize_t n = ::read(from, buf, sizeof buf);
      if (n <= 0) break;
      if (requests && std::string_view(buf, static_cast<std::size_t>(n)).find("ListResources") != std::string_view::npos)
        for (auto waited = 0ms; waited < delay_ && !stopping_; waited += 50ms) std::this_thread::sleep_for(50ms);
      if (::send(to, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(to, SHUT_WR);
  }

  int target_;
  std::chrono::milliseconds delay_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accepter_;
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> pumps_;
};

// A terminal of 120 by 40 running a shell in the session's home.
class Tmux {
 public:
  explicit Tmux(std::vector<std::string> env) : socket_("ombrix-browser-" + std::to_string(::getpid())), env_(std::move(env)) {
    env_.push_back("TMUX_TMPDIR=" + envValue(env_, "XDG_RUNTIME_DIR"));
    env_.push_back("TMUX=");
    env_.push_back("PS1=PROMPT$ ");
    env_.push_back("TERM=xterm-256color");
    run({"-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", "120", "-y", "40", "bash", "--norc", "--noprofile"});
  }
  ~Tmux() {
    testing::artifacts::keepText("tmux-screen.out", run({"capture-pane", "-p", "-t", "t", "-S", "-"}));
    run({"kill-server"});
  }

  std::string run(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-L", socket_});
    process::Options o;
    o.env = env_;
    auto r = process::run(args, o);
    return r ? r->out : std::string();
  }
  void keys(std::vector<std::string> k) {
    k.insert(k.begin(), {"send-keys", "-t", "t"});
    run(k);
  }
  void text(const std::string& s) { keys({"-l", s}); }
  void line(const std::string& s) {
    text(s);
    keys({"Enter"});
  }
  std::string screen() { return run({"capture-pane", "-p", "-t", "t"}); }
  std::string format(const std::string& f) {
    std::string s = run({"display-message", "-p", "-t", "t", f});
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // At most a generous 30 s.
  bool waitFor(const std::function<bool(const std::string&)>& pred) {
    for (int i = 0; i < 600; ++i) {
      if (pred(screen())) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  bool waitForText(const std::string& t) {
    return waitFor([&](const std::string& s) { return s.find(t) != std::string::npos; });
  }

 private:
  std::string socket_;
  std::vector<std::string> env_;
};

// The spinner of the list sits at the end of the title line.
bool spinnerShown(const std::string& screen) {
  std::istringstream in(screen);
  for (std::string l; std::getline(in, l);) {
    if (l.find("Resources") == std::string::npos) continue;
    while (!l.empty() && l.back() == ' ') l.pop_back();
    return !l.empty() && std::string("|/-\\").find(l.back()) != std::string::npos;
  }
  return false;
}

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(process::which("tmux")) << "tmux is needed for this test";
    ASSERT_FALSE(s.apiUrl().empty()) << "the session's control plane did not start";
    home = envValue(s.env(), "HOME");
    dir = home + "/browser";
    fs::create_directories(dir);
    std::ofstream(dir + "/state.yaml") << stateYaml();
    devplane = std::make_unique<Background>(
        std::vector<std::string>{testing::buildDir() + "/ombrix-devplane", "--state", dir + "/state.yaml", "--listen",
                                 "127.0.0.1:0", "--web-listen", ""},
        s.agentEnv(), dir + "/devplane.out");
    int port = 0;
    for (int i = 0; i < 600 && devplane->running() && port == 0; ++i) {
      std::smatch m;
      std::string out = testing::readFile(dir + "/devplane.out");
      if (std::regex_search(out, m, std::regex("API listening on http://127\\.0\\.0\\.1:([0-9]+)\n"))) port = std::stoi(m[1]);
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(port, 0) << testing::readFile(dir + "/devplane.out");
    relay = std::make_unique<SlowPages>(port, 1500ms);
    ASSERT_TRUE(s.startAgent({"--headless"}, {"OMBRIX_API_URL=" + relay->url(), "OMBRIX_API_KEY=" + kApiKey})) << s.log();

    auto env = s.env();
    env.push_back("OMBRIX_API_URL=" + relay->url());
    t = std::make_unique<Tmux>(env);
    ASSERT_TRUE(t->waitForText("PROMPT$"));
    t->line("stty -g > " + dir + "/modes; echo READY-$((40+2))");
    ASSERT_TRUE(t->waitForText("READY-42"));
  }
  void TearDown() override {
    t.reset();
    s.stopAgent();
  }

  // Starts `ombrix ls` (with a command prefix such as "PATH=..."); false when this build has
  // no browser (the reason is in skipReason).
  int runs = 0;
  bool startBrowser(const std::string& prefix = "") {
    filtered = false;
    // A marker of this run only: the previous run's exit line may still be on the screen.
    std::string run = "-R" + std::to_string(++runs);
    t->line("clear; " + prefix + testing::buildDir() + "/ombrix ls; echo LS-EXIT-$((0+$?))" + run);
    const std::regex exited("LS-EXIT-[0-9]+" + run);
    bool ok = t->waitFor([&](const std::string& sc) {
      return sc.find("Resources") != std::string::npos || std::regex_search(sc, exited);
    });
    std::string sc = t->screen();
    if (!ok || sc.find("Resources") == std::string::npos) {
      skipReason = "`ombrix ls` does not run the browser yet: " + sc.substr(0, sc.find_last_not_of(" \n") + 1);
      return false;
    }
    return true;
  }
  // The shell has the terminal back as it was.
  void expectRestored(const std::string& marker) {
    ASSERT_TRUE(t->waitForText("LS-EXIT-0")) << t->screen();
    EXPECT_EQ(t->format("#{alternate_on}"), "0");
    EXPECT_EQ(t->format("#{cursor_flag}"), "1");
    EXPECT_THAT(t->screen(), Not(HasSubstr("Resources")));
    t->line("stty -g | cmp -s - " + dir + "/modes && echo " + marker + "-SAME-$((1+1))");
    EXPECT_TRUE(t->waitForText(marker + "-SAME-2")) << t->screen();
  }
  // Escape clears an applied filter, but quits when there is none.
  void clearFilter() {
    if (!filtered) return;
    t->keys({"Escape"});
    filtered = false;
    // A lone Escape is told from the start of a key sequence by a pause.
    ASSERT_TRUE(t->waitForText("25 items")) << t->screen();
  }
  void filterTo(const std::string& name) {
    clearFilter();
    filtered = true;
    t->text("/" + name);
    ASSERT_TRUE(t->waitForText("Filter: " + name)) << t->screen();
    t->keys({"Enter"});
    ASSERT_TRUE(t->waitFor([](const std::string& sc) { return sc.find("Filter:") == std::string::npos; }));
  }
  std::string config() { return testing::readFile(home + "/.ombrix/config.toml"); }

  Session s;
  std::string home, dir, skipReason;
  std::unique_ptr<Background> devplane;
  std::unique_ptr<SlowPages> relay;
  std::unique_ptr<Tmux> t;
  bool filtered = false;
};

TEST_F(Browser, PagesConnectsLaunchesAndRemembers) {
  if (!startBrowser()) GTEST_SKIP() << skipReason;
  EXPECT_EQ(t->format("#{alternate_on}"), "1");

  // Pages of ten arrive one after another; the spinner turns until the last one.
  ASSERT_TRUE(t->waitForText("10 items")) << t->screen();
  EXPECT_TRUE(spinnerShown(t->screen())) << t->screen();
  ASSERT_TRUE(t->waitForText("20 items")) << t->screen();
  EXPECT_TRUE(spinnerShown(t->screen())) << t->screen();
  ASSERT_TRUE(t->waitForText("25 items")) << t->screen();
  EXPECT_TRUE(t->waitFor([](const std::string& sc) { return !spinnerShown(sc); })) << t->screen();
  EXPECT_THAT(t->screen(), HasSubstr("kubernetes (Not configured)"));

  // PostgreSQL: connect, say yes to launching, name the database; psql runs for real and
  // fails at the unreachable Connector.
  filterTo("pg1");
  t->keys({"Enter"});
  ASSERT_TRUE(t->waitForText("Do you want to launch the appropriate CLI program")) << t->screen() << s.log();
  t->keys({"Right"});
  t->keys({"Enter"});
  ASSERT_TRUE(t->waitForText("Enter database")) << t->screen();
  EXPECT_EQ(config(), "launch_commands = true\n");
  t->text("mydb");
  t->keys({"Right"});
  t->keys({"Enter"});
  ASSERT_TRUE(t->waitForText("Error while running program: exit status 2")) << t->screen();
  EXPECT_EQ(t->format("#{alternate_on}"), "1");
  EXPECT_EQ(config(), "postgres_db = \"mydb\"\nlaunch_commands = true\n");
  std::smatch m;
  std::string sc = t->screen();
  ASSERT_TRUE(std::regex_search(sc, m, std::regex("postgres \\(Connected and listening on 127\\.0\\.0\\.1:([0-9]+)\\)")))
      << sc;
  std::string port = m[1];

  // Kubernetes: the current-context mark moves to the last cluster connected, and a
  // connected cluster connects again.
  filterTo("k1");
  t->keys({"Enter"});
  ASSERT_TRUE(t->waitForText("Connected to k1. Configured in ~/.kube/config.")) << t->screen() << s.log();
  filterTo("k");
  t->keys({"Down"});
  t->keys({"Enter"});
  ASSERT_TRUE(t->waitForText("Connected to k2. Configured in ~/.kube/config.")) << t->screen();
  sc = t->screen();
  EXPECT_THAT(sc, HasSubstr("kubernetes (Configured in ~/.kube/config, current context)"));
  EXPECT_EQ(sc.find("current context"), sc.rfind("current context")) << "one current context: " << sc;
  t->keys({"Up"});
  t->keys({"Enter"});
  ASSERT_TRUE(t->waitForText("Reconnected to k1. Configured in ~/.kube/config.")) << t->screen();
  t->keys({"Down"});
  t->keys({"BSpace"});
  ASSERT_TRUE(t->waitForText("Disconnected from k2.")) << t->screen();
  EXPECT_THAT(t->screen(), HasSubstr("kubernetes (Not configured)"));

  clearFilter();
  t->keys({"q"});
  expectRestored("FIRST");

  // The next run asks nothing: straight to the database, the last name offered; without psql
  // on the search path the command goes to the clipboard.
  ASSERT_TRUE(startBrowser("PATH=" + home + "/e2e/bin "));
  ASSERT_TRUE(t->waitForText("25 items")) << t->screen();
  filterTo("pg1");
  t->keys({"Enter"});
  ASSERT_TRUE(t->waitForText("Enter database")) << t->screen();
  EXPECT_THAT(t->screen(), HasSubstr("mydb"));
  t->keys({"Right"});
  t->keys({"Enter"});
  ASSERT_TRUE(t->waitForText("'psql' not found in PATH; the full command has been copied to your clipboard"))
      << t->screen();
  EXPECT_EQ(s.clipboardText(), "psql -d mydb -h localhost -p " + port);
  t->keys({"BSpace"});
  ASSERT_TRUE(t->waitForText("Disconnected from pg1.")) << t->screen();
  EXPECT_THAT(t->screen(), HasSubstr("postgres (Not connected)"));
  clearFilter();
  t->keys({"q"});
  expectRestored("SECOND");
}

// A preferences file that is not TOML, a resize storm, a tiny window and an agent that goes
// away: the browser keeps working and the terminal comes back whole.
TEST_F(Browser, SurvivesBadPreferencesResizesAndALostAgent) {
  fs::create_directories(home + "/.ombrix");
  std::ofstream(home + "/.ombrix/config.toml") << "launch_commands = [yes\n";
  if (!startBrowser()) GTEST_SKIP() << skipReason;
  ASSERT_TRUE(t->waitForText("25 items")) << t->screen();

  filterTo("pg1");
  t->keys({"Enter"});
  ASSERT_TRUE(t->waitForText("Do you want to launch the appropriate CLI program")) << t->screen();
  t->keys({"Enter"});  // "No"
  ASSERT_TRUE(t->waitFor([](const std::string& sc) {
    return std::regex_search(sc, std::regex("Connected to pg1\\. Listening on 127\\.0\\.0\\.1:[0-9]+\\."));
  })) << t->screen();
  EXPECT_EQ(config(), "launch_commands = false\n");

  for (auto [w, h] : std::vector<std::pair<int, int>>{{30, 10}, {5, 3}, {1, 1}, {200, 5}, {2, 50}, {60, 12}})
    t->run({"resize-window", "-t", "t", "-x", std::to_string(w), "-y", std::to_string(h)});
  t->run({"resize-window", "-t", "t", "-x", "120", "-y", "40"});
  ASSERT_TRUE(t->waitForText("postgres (Connected and listening on 127.0.0.1:")) << t->screen();

  EXPECT_EQ(s.stopAgent(), 0);
  t->keys({"BSpace"});
  ASSERT_TRUE(t->waitForText("Error disconnecting from pg1: ")) << t->screen();
  clearFilter();
  t->keys({"Enter"});
  ASSERT_TRUE(t->waitForText("Error connecting to k1: ")) << t->screen();
  t->keys({"q"});
  expectRestored("LOST");
}

}  // namespace
}  // namespace ombrix::e2e
