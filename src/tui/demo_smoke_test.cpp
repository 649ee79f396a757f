// The demo program in a real terminal (tmux): the alternate screen is left, the cursor
// shown and the terminal modes restored after "q", after SIGTERM, and after a child
// program ran in between; a resize storm and a tiny window leave it working.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "temp_home.h"

namespace ombrix::tui {
namespace {

using namespace std::chrono_literals;

class Tmux {
 public:
  Tmux() : socket_("ombrix-tui-" + std::to_string(::getpid())) {
    env_ = home_.env();
    env_.push_back("TMUX_TMPDIR=" + home_.runtime());
    env_.push_back("TMUX=");
    env_.push_back("PS1=PROMPT$ ");
    run({"-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", "80", "-y", "24", "bash", "--norc", "--noprofile"});
  }
  ~Tmux() { run({"kill-server"}); }

  const std::string& home() const { return home_.home(); }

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
  void line(const std::string& text) {
    keys({"-l", text});
    keys({"Enter"});
  }
  std::string screen() { return run({"capture-pane", "-p", "-t", "t"}); }
  std::string format(const std::string& f) {
    std::string s = run({"display-message", "-p", "-t", "t", f});
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // Waits (at most a generous 15 s) until the screen satisfies pred.
  bool waitFor(const std::function<bool(const std::string&)>& pred) {
    for (int i = 0; i < 300; ++i) {
      if (pred(screen())) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  bool waitForText(const std::string& text) {
    return waitFor([&](const std::string& s) { return s.find(text) != std::string::npos; });
  }
  bool waitForFormat(const std::string& f, const std::string& want) {
    for (int i = 0; i < 300; ++i) {
      if (format(f) == want) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  testing::TempHome home_;
  std::string socket_;
  std::vector<std::string> env_;
};

// Counts the shell prompts on screen: a new one means the shell has the terminal back.
int prompts(const std::string& s) {
  int n = 0;
  for (auto at = s.find("PROMPT$"); at != std::string::npos; at = s.find("PROMPT$", at + 1)) ++n;
  return n;
}

class DemoSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(process::which("tmux")) << "tmux is needed for this test";
    ASSERT_TRUE(t.waitForText("PROMPT$"));
    t.line("stty -g > " + t.home() + "/modes; echo READY-$((40+2))");
    ASSERT_TRUE(t.waitForText("READY-42"));
  }

  // Returns the prompts on the shell's screen before the demo took over.
  int startDemo() {
    int before = prompts(t.screen());
    t.line(std::string(TUI_DEMO_PATH) + " --pidfile " + t.home() + "/pid");
    EXPECT_TRUE(t.waitForText("demo size 80x24"));
    EXPECT_TRUE(t.waitForText("postgres-prod"));
    EXPECT_EQ(t.format("#{alternate_on}"), "1");
    EXPECT_EQ(t.format("#{cursor_flag}"), "0");
    return before;
  }

  // The shell's screen is back as it was, the cursor visible, the modes unchanged.
  void expectRestored(int promptsBefore, const std::string& marker) {
    ASSERT_TRUE(t.waitFor([&](const std::string& s) { return prompts(s) > promptsBefore; })) << t.screen();
    EXPECT_TRUE(t.waitForFormat("#{alternate_on}", "0"));
    EXPECT_EQ(t.format("#{cursor_flag}"), "1");
    std::string s = t.screen();
    EXPECT_NE(s.find("READY-42"), std::string::npos) << s;
    EXPECT_EQ(s.find("demo size"), std::string::npos) << s;
    t.line("stty -g | cmp -s - " + t.home() + "/modes && echo " + marker + "-SAME-$((1+1))");
    EXPECT_TRUE(t.waitForText(marker + "-SAME-2")) << t.screen();
  }

  Tmux t;
};

TEST_F(DemoSmoke, QuitWithQAfterResizeStormAndChildProgram) {
  int before = startDemo();

  for (auto [w, h] : std::vector<std::pair<int, int>>{{30, 10}, {5, 3}, {1, 1}, {120, 40}, {2, 50}, {200, 5}, {70, 20}})
    t.run({"resize-window", "-t", "t", "-x", std::to_string(w), "-y", std::to_string(h)});
  EXPECT_TRUE(t.waitForText("demo size 70x20")) << t.screen();
  t.run({"resize-window", "-t", "t", "-x", "80", "-y", "24"});
  ASSERT_TRUE(t.waitForText("demo size 80x24")) << t.screen();

  // Still usable: it moves and filters.
  t.keys({"/", "k", "u", "b"});
  EXPECT_TRUE(t.waitForText("Filter: kub")) << t.screen();
  t.keys({"Enter"});
  EXPECT_TRUE(t.waitForText("1 item")) << t.screen();

  // A child program gets the normal screen and the keyboard, then the UI comes back.
  t.keys({"x"});
  ASSERT_TRUE(t.waitForText("child running")) << t.screen();
  EXPECT_EQ(t.format("#{alternate_on}"), "0");
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitForText("back from child: ok")) << t.screen();
  EXPECT_EQ(t.format("#{alternate_on}"), "1");

  t.keys({"Escape"});  // clears the filter
  EXPECT_TRUE(t.waitForText("6 items")) << t.screen();
  t.keys({"q"});
  expectRestored(before, "Q");
}

TEST_F(DemoSmoke, TerminatedBySignal) {
  int before = startDemo();
  std::string pid = testing::readFile(t.home() + "/pid");
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(::kill(std::stoi(pid), SIGTERM), 0);
  expectRestored(before, "TERM");
}

}  // namespace
}  // namespace ombrix::tui
