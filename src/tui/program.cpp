/*
 * Runs the model's event loop on the thread that calls Run: handle the queued messages, draw, then
 * poll the input and a wake-up pipe. Commands run on detached threads that post their results to
 * the shared queue. Quit, batch, sequence and exec messages are carried out here; the others go to
 * the model, and the command it returns is started in turn. A failed write or resume is kept in
 * failure with quit set, and becomes the result once the loop ends.
 */
#include "tui/program.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/log.h"
#include "tui/background.h"
#include "tui/exec.h"
#include "tui/key_decoder.h"
#include "tui/renderer.h"
#include "tui/terminal.h"

namespace ombrix::tui {

// Messages from other threads, and a pipe that wakes the UI thread's poll.
struct Program::Queue {
  std::mutex mu;
  std::deque<Msg> msgs;
  int pipe[2] = {-1, -1};

  Queue() {
    // Non-blocking ends let post return when the pipe is full and let drainWake read until nothing
    // is left.
    if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) pipe[0] = pipe[1] = -1;
  }
  ~Queue() {
    for (int fd : pipe) {
      if (fd >= 0) ::close(fd);
    }
  }

  void post(Msg m) {
    std::lock_guard lock(mu);
    msgs.push_back(std::move(m));
    char c = 'm';
    // A full pipe already wakes the loop.
    [[maybe_unused]] auto n = ::write(pipe[1], &c, 1);
  }

  std::deque<Msg> takeAll() {
    std::lock_guard lock(mu);
    // Takes the whole list at once, so messages are handled without the lock and other threads can
    // go on posting.
    return std::exchange(msgs, {});
  }
};

namespace {

// An exception leaving a detached thread would end the process. Here it is logged and out stays
// empty, so nothing is posted.
void runGuarded(const Cmd& cmd, Msg& out) {
  try {
    out = cmd();
  } catch (const std::exception& e) {
    log::error("Background command failed", Error(e.what()));
  } catch (...) {
    log::error("Background command failed");
  }
}

}  // namespace

struct Program::Loop {
  Program& p;
  int in = -1, out = -1;
  int ownedTty = -1;
  std::optional<Terminal> term;
  Renderer renderer;
  KeyDecoder decoder;
  std::stop_source stop;
  bool quit = false;
  bool inputOpen = true;
  std::pair<int, int> size{0, 0};
  Status failure;

  explicit Loop(Program& prog) : p(prog) {}
  ~Loop() {
    // Nobody joins the detached threads; the stop request ends their timed waits and makes runCmd
    // drop late results.
    stop.request_stop();
    if (term) term->Stop();
    if (ownedTty >= 0) ::close(ownedTty);
  }

  Status openTerminal() {
    in = p.options_.InputFd;
    out = p.options_.OutputFd;
    if (in < 0 && ::isatty(STDIN_FILENO)) in = STDIN_FILENO;
    if (out < 0 && ::isatty(STDOUT_FILENO)) out = STDOUT_FILENO;
    // One /dev/tty descriptor fills in for whichever side is missing. Only this one is closed by
    // the loop; those from the options stay open.
    if (in < 0 || out < 0) {
      ownedTty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
      if (ownedTty < 0) return fail(std::string("could not open a terminal: ") + std::strerror(errno));
      if (in < 0) in = ownedTty;
      if (out < 0) out = ownedTty;
    }
    term.emplace(in, out, p.options_.AltScreen);
    return term->Start();
  }

  std::pair<int, int> currentSize() const {
    auto s = term->Size();
    if (s.first <= 0) return {p.options_.FallbackWidth, p.options_.FallbackHeight};
    return s;
  }

  void runCmd(Cmd cmd) {
    if (!cmd) return;
    // Captures the shared queue and the token instead of this loop, because the thread may outlive
    // both the loop and the program.
    std::thread([q = p.queue_, token = stop.get_token(), cmd = std::move(cmd)] {
      SetCommandStop(token);
      Msg m;
      runGuarded(cmd, m);
      if (!m.Empty() && !token.stop_requested()) q->post(std::move(m));
    }).detach();
  }

  void runSequence(std::vector<Cmd> cmds) {
    std::thread([q = p.queue_, token = stop.get_token(), cmds = std::move(cmds)] {
      SetCommandStop(token);
      for (const auto& cmd : cmds) {
        if (token.stop_requested()) return;
        if (!cmd) continue;
        Msg m;
        runGuarded(cmd, m);
        // Posting from a single thread keeps the results in order. A batch inside a sequence is
        // only posted here, so the sequence does not wait for the batch's own commands.
        if (!m.Empty()) q->post(std::move(m));
      }
    }).detach();
  }

  // Blocks the UI thread: no message is handled and no frame drawn until RunChild returns.
  void exec(const ExecMsg& e) {
    term->Release();
    Status st = RunChild(e.Argv, in, out);
    if (auto resumed = term->Resume(); !resumed) {
      failure = resumed;
      quit = true;
      return;
    }
    // The child may have written over the screen, so the renderer's remembered lines no longer
    // count, and the window may have changed size meanwhile.
    renderer.Repaint();
    checkSize();
    if (e.Done) handle(e.Done(st));
  }

  void checkSize() {
    auto s = currentSize();
    if (s == size) return;
    size = s;
    renderer.Resize(s.first, s.second);
    handle(WindowSizeMsg{s.first, s.second});
  }

  void handle(const Msg& m) {
    // After a quit the remaining keys or messages of the same round are dropped.
    if (quit || m.Empty()) return;
    if (m.Is<QuitMsg>()) {
      quit = true;
    } else if (const auto* b = m.As<BatchMsg>()) {
      for (const auto& c : b->Cmds) runCmd(c);
    } else if (const auto* s = m.As<SequenceMsg>()) {
      runSequence(s->Cmds);
    } else if (const auto* e = m.As<ExecMsg>()) {
      exec(*e);
    } else {
      runCmd(p.model_.Update(m));
    }
  }

  void render() {
    std::string frame = renderer.Frame(p.model_.View());
    if (!frame.empty() && !WriteAll(out, frame.data(), frame.size())) {
      failure = fail(std::string("could not write to the terminal: ") + std::strerror(errno));
      quit = true;
    }
  }

  void readInput() {
    char buf[4096];
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      inputOpen = false;
      // A terminal that ends its input is gone; a pipe (tests) just has no more keys.
      if (::isatty(in)) {
        if (n < 0) failure = fail(std::string("could not read from the terminal: ") + std::strerror(errno));
        quit = true;
      }
      return;
    }
    for (auto& k : decoder.Feed(std::string_view(buf, static_cast<std::size_t>(n)))) handle(k);
  }

  void drainWake() {
    char buf[256];
    bool winch = false;
    for (;;) {
      ssize_t n = ::read(p.queue_->pipe[0], buf, sizeof buf);
      if (n <= 0) break;
      // Posted messages write 'm'; only a 'w' asks for a size check.
      for (ssize_t i = 0; i < n; ++i) winch = winch || buf[i] == 'w';
    }
    // A burst of resizes becomes one look at the final size.
    if (winch) checkSize();
  }

  Status run() {
    if (p.queue_->pipe[0] < 0) return fail("could not create the wake-up pipe");
    if (auto st = openTerminal(); !st) return st;
    term->SetWakeFd(p.queue_->pipe[1]);
    std::string early;
    if (p.options_.DetectBackground && ::isatty(in) && ::isatty(out)) early = DetectBackground(in, out);
    // If the stop was requested already, the callback runs right here and queues the quit; Init
    // and the first size message still go ahead.
    std::stop_callback onStop(p.options_.Stop, [q = p.queue_] { q->post(QuitMsg{}); });

    size = currentSize();
    renderer.Resize(size.first, size.second);
    runCmd(p.model_.Init());
    handle(WindowSizeMsg{size.first, size.second});
    // Bytes handed back by the background query are decoded as keys, after the size message so
    // that the model knows its size first.
    for (auto& k : decoder.Feed(early)) handle(k);

    while (!quit) {
      for (auto& m : p.queue_->takeAll()) {
        handle(m);
        if (quit) break;
      }
      if (quit) break;
      render();
      if (quit) break;
      // poll skips a negative descriptor. Without this an ended input pipe would report a hangup
      // on every turn and the loop would spin.
      pollfd fds[2] = {{p.queue_->pipe[0], POLLIN, 0}, {inputOpen ? in : -1, POLLIN, 0}};
      // A lone Escape is the Escape key unless more bytes follow at once.
      int timeout = decoder.Pending() ? 50 : -1;
      int n = ::poll(fds, 2, timeout);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(std::string("poll failed: ") + std::strerror(errno));
      }
      // Fifty milliseconds passed with no further byte, so the decoder gives out what it was
      // holding back.
      if (n == 0) {
        for (auto& k : decoder.Flush()) handle(k);
        continue;
      }
      if (fds[0].revents & POLLIN) drainWake();
      // Hangups and errors go to readInput too, where read tells an end of input from a failure.
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) readInput();
    }
    return failure;
  }
};

Program::Program(Model& model, ProgramOptions options)
    : model_(model), options_(std::move(options)), queue_(std::make_shared<Queue>()) {}

Program::~Program() = default;

void Program::Send(Msg msg) { queue_->post(std::move(msg)); }

void Program::Quit() { queue_->post(QuitMsg{}); }

Status Program::Run() {
  // Declared outside the try, so that its destructor gives the terminal back after an exception
  // from the model as well as after a normal end.
  Loop loop(*this);
  try {
    return loop.run();
  } catch (const std::exception& e) {
    return fail(std::string("terminal program failed: ") + e.what());
  } catch (...) {
    return fail("terminal program failed");
  }
}

}  // namespace ombrix::tui
