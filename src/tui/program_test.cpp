/*
 * Runs whole programs over pipes and checks what the model received and what was written out.
 * Recorder logs keys, sizes and texts, while Runner chains child programs; both end the run by
 * returning Quit. Since the output is a pipe, the first size is the fallback 80x24. The last test
 * calls the command builders directly, without a program.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ignored_signals.h"
#include "temp_home.h"
#include "tui/exec.h"
#include "tui/key.h"
#include "tui/program.h"

namespace ombrix::tui {
namespace {

using namespace std::chrono_literals;

// The program on pipes instead of a terminal: keys written in, frames collected.
class Pipes {
 public:
  Pipes() {
    EXPECT_EQ(::pipe(in_), 0);
    EXPECT_EQ(::pipe(out_), 0);
    // Drains the output all along, so that the program cannot block on a full pipe.
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(out_[0], buf, sizeof buf);
        if (n <= 0) return;
        std::lock_guard lock(mu_);
        output_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  ~Pipes() {
    closeInput();
    // Called for its effect: it ends and joins the reader, and destroying a thread still joinable
    // would terminate the process.
    output();
    ::close(out_[0]);
    ::close(in_[0]);
  }
  void type(const std::string& bytes) { ASSERT_EQ(::write(in_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  void closeInput() {
    if (in_[1] >= 0) ::close(in_[1]);
    in_[1] = -1;
  }
  ProgramOptions options() const {
    ProgramOptions o;
    o.AltScreen = false;
    o.DetectBackground = false;
    o.InputFd = in_[0];
    o.OutputFd = out_[1];
    return o;
  }
  // All the program wrote (and what its children wrote): call after Run.
  std::string output() {
    // The reader sees the end only once the write end is closed, so the close comes before the
    // join. Later calls just return the text.
    if (out_[1] >= 0) {
      ::close(out_[1]);
      out_[1] = -1;
      reader_.join();
    }
    std::lock_guard lock(mu_);
    return output_;
  }

 private:
  int in_[2]{-1, -1}, out_[2]{-1, -1};
  std::thread reader_;
  std::mutex mu_;
  std::string output_;
};

// A kind the program does not handle itself, so it reaches the model's Update.
struct Text {
  std::string value;
};

Cmd say(std::string s, std::chrono::milliseconds delay = 0ms) {
  return [s, delay]() -> Msg {
    std::this_thread::sleep_for(delay);
    return Text{s};
  };
}

// Records what it gets; quits on "q" or after the texts it waits for.
class Recorder : public Model {
 public:
  Cmd init;
  // Counting down from -1 moves away from zero, so by default texts do not end the run.
  int quitAfterTexts = -1;
  std::function<Cmd(const Msg&)> onMsg;
  std::vector<std::string> log;

  Cmd Init() override { return init; }
  Cmd Update(const Msg& m) override {
    if (onMsg) {
      // A command from the hook replaces the normal handling and the message is not logged; an
      // empty one falls through.
      if (Cmd c = onMsg(m)) return c;
    }
    if (const auto* k = m.As<KeyMsg>()) {
      log.push_back("key:" + k->String());
      if (k->String() == "q") return Quit;
    } else if (const auto* w = m.As<WindowSizeMsg>()) {
      log.push_back("size:" + std::to_string(w->Width) + "x" + std::to_string(w->Height));
    } else if (const auto* t = m.As<Text>()) {
      log.push_back(t->value);
      if (--quitAfterTexts == 0) return Quit;
    }
    return {};
  }
  std::string View() const override { return "seen " + std::to_string(log.size()); }
};

TEST(Program, KeysThenQuit) {
  Pipes io;
  Recorder m;
  io.type("a\x1b[Bq");
  Program p(m, io.options());
  ASSERT_TRUE(p.Run());
  EXPECT_EQ(m.log, (std::vector<std::string>{"size:80x24", "key:a", "key:down", "key:q"}));
  // The first frame is drawn before any input is read, when the log holds only the size.
  EXPECT_NE(io.output().find("seen 1"), std::string::npos);
}

TEST(Program, SequenceDeliversInOrderBatchAsReady) {
  Pipes io;
  Recorder m;
  // "second" waits for "first" despite the 100 ms delay, while in the batch "fast" overtakes
  // "slow" because both run at once.
  m.init = Sequence({say("first", 100ms), say("second"), Batch({say("slow", 300ms), say("fast")})});
  m.quitAfterTexts = 4;
  Program p(m, io.options());
  ASSERT_TRUE(p.Run());
  EXPECT_EQ(m.log, (std::vector<std::string>{"size:80x24", "first", "second", "fast", "slow"}));
}

TEST(Program, SendAndStopFromOtherThreads) {
  Pipes io;
  Recorder m;
  m.quitAfterTexts = 1;
  Program p(m, io.options());
  // The message may be sent before Run begins; the queue exists from construction and keeps it.
  std::thread t([&p] { p.Send(Text{"hello"}); });
  ASSERT_TRUE(p.Run());
  t.join();
  EXPECT_EQ(m.log.back(), "hello");

  Recorder idle;
  std::stop_source stop;
  // The same pipes serve again, since a program leaves open the descriptors it was given. Nothing
  // makes this model quit, so only the stop request can end the run.
  ProgramOptions o = io.options();
  o.Stop = stop.get_token();
  Program q(idle, o);
  std::thread s([&stop] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  EXPECT_TRUE(q.Run());
  s.join();
}

// Runs three programs one after another, recording how each ended.
class Runner : public Model {
 public:
  std::vector<std::vector<std::string>> programs;
  std::vector<std::string> log;

  Cmd Init() override { return next(); }
  Cmd Update(const Msg& m) override {
    const auto* t = m.As<Text>();
    if (!t) return {};
    log.push_back(t->value);
    return next();
  }
  std::string View() const override { return "runner"; }

 private:
  // Each child's result comes back as a Text, and handling that text starts the next child, so
  // they run strictly one after another.
  Cmd next() {
    if (step_ >= programs.size()) return Quit;
    return ExecProcess(programs[step_++], [](const Status& st) -> Msg { return Text{st ? "ok" : st.error().text()}; });
  }
  std::size_t step_ = 0;
};

TEST(Program, ExecHandsOverTheTerminalAndReports) {
  Pipes io;
  Runner m;
  // Covers a nonzero exit, a program that cannot be found and a success.
  m.programs = {{"sh", "-c", "echo child-was-here; exit 3"}, {"ombrix-no-such-program"}, {"true"}};
  Program p(m, io.options());
  ASSERT_TRUE(p.Run());
  EXPECT_EQ(m.log, (std::vector<std::string>{"exit status 3", "exec: ombrix-no-such-program: No such file or directory",
                                             "ok"}));
  // The child writes to the same pipe as the frames, so its echo shows up in the collected output.
  EXPECT_NE(io.output().find("child-was-here"), std::string::npos);
}

// We ignore SIGPIPE (as main sets it); a program the terminal hands over to (psql) gets it back.
TEST(Program, ExecGivesTheChildTheDefaultSigpipe) {
  ombrix::testing::TempHome home;
  std::string record = home.home() + "/sigign";
  // An ignored signal stays ignored across exec, so the child would inherit this unless it is
  // reset. The earlier handler is put back after the run.
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  Pipes io;
  Runner m;
  m.programs = {{"sh", "-c", ombrix::testing::recordIgnoredSignals(record)}};
  Program p(m, io.options());
  ASSERT_TRUE(p.Run());
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(m.log, std::vector<std::string>{"ok"});
  EXPECT_FALSE(ombrix::testing::sigpipeIgnored(ombrix::testing::readFile(record)));
}

TEST(Program, AFailingModelEndsRunWithAnError) {
  Pipes io;
  Recorder m;
  m.onMsg = [](const Msg& msg) -> Cmd {
    // Thrown from Update on the UI thread, so it leaves the loop and Run turns it into an error
    // with a prefix.
    if (msg.Is<KeyMsg>()) throw std::runtime_error("boom");
    return {};
  };
  io.type("k");
  Program p(m, io.options());
  auto st = p.Run();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "terminal program failed: boom");
}

TEST(Commands, BatchSequenceAndStoppableTick) {
  EXPECT_FALSE(Batch({Cmd(), Cmd()}));
  // A single command is returned unwrapped, so calling it gives its own message and no BatchMsg.
  EXPECT_TRUE(Batch({say("a")})().Is<Text>());
  EXPECT_TRUE(Batch({say("a"), say("b")})().Is<BatchMsg>());
  EXPECT_TRUE(Sequence({say("a"), Cmd(), say("b")})().Is<SequenceMsg>());
  EXPECT_TRUE(Msg(Quit()).Is<QuitMsg>());

  std::stop_source stop;
  Msg got = Text{"unset"};
  std::thread t([&] {
    SetCommandStop(stop.get_token());
    got = Tick(std::chrono::hours(1), [](Clock::time_point) -> Msg { return Text{"late"}; })();
  });
  // May come before the thread starts waiting; the token remembers the request, so either order
  // ends the hour early.
  stop.request_stop();
  t.join();
  // Empty shows that "unset" was overwritten and that the tick's function did not run.
  EXPECT_TRUE(got.Empty());
}

}  // namespace
}  // namespace ombrix::tui
