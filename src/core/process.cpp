/*
 * Starts child programs with posix_spawnp and waits for them in three styles: with captured output
 * (run), sharing our terminal (runAttached) and in the background (spawnDetached). All three go
 * through start, which wires the standard streams, prepares the environment and applies
 * ChildAttributes. A pid returned by start has to be waited for once, by wait or reapInBackground,
 * or the ended child stays a zombie.
 */
#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace ombrix::process {
namespace {

// The pointers lead into the strings of v, so v must outlive the result and stay unchanged. The
// closing null marks the end of the list for the spawn call.
std::vector<char*> cstrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The child's descriptor `target` from `fd`: ours as it is, /dev/null, or a copy of another.
void wire(posix_spawn_file_actions_t& fa, int fd, int target) {
  if (fd == target) return;
  if (fd == kNull) {
    posix_spawn_file_actions_addopen(&fa, target, "/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  } else {
    // The copy made by dup2 does not carry close-on-exec, so a pipe end opened with O_CLOEXEC
    // still reaches the child under its standard number.
    posix_spawn_file_actions_adddup2(&fa, fd, target);
  }
}

}  // namespace

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  auto put = [&out](std::string_view entry) {
    // The name keeps its '=', so "A=1" replaces "A=0" but leaves "AB=0" alone.
    auto name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(out, [&](const std::string& e) { return e.starts_with(name); });
    out.emplace_back(entry);
  };
  for (char** e = environ; *e; ++e) put(*e);
  for (auto& x : extra) put(x);
  return out;
}

ChildAttributes::ChildAttributes() {
  posix_spawnattr_init(&attr_);
  // What we ignore (SIGPIPE; SIGINT and SIGQUIT while an attached child runs) gets its default
  // action back, as do the other terminal signals, and nothing stays blocked.
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU})
    sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr_, &defaults);
  posix_spawnattr_setsigmask(&attr_, &none);
  // Without these flags posix_spawnp would ignore both signal sets.
  posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

ChildAttributes::~ChildAttributes() { posix_spawnattr_destroy(&attr_); }

std::optional<std::string> which(const std::string& program) {
  // A name with a slash is no PATH search; it comes back as given, without a check that it exists.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty PATH element, as in "/bin::/usr/bin", means the current directory.
    std::string candidate = (std::filesystem::path(dir.empty() ? "." : dir) / program).string();
    if (::access(candidate.c_str(), X_OK) == 0) {
      struct stat st{};
      // Directories can pass the X_OK test too, so only a regular file counts as found.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<pid_t> start(const std::vector<std::string>& argvIn, const Start& how) {
  if (argvIn.empty()) return fail("no program to run");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  wire(fa, how.in, STDIN_FILENO);
  wire(fa, how.out, STDOUT_FILENO);
  wire(fa, how.err, STDERR_FILENO);
  std::vector<std::string> argv = argvIn, env;
  auto cargv = cstrings(argv);
  std::vector<char*> cenv;
  char** envp = environ;
  // Without changes the child gets environ itself. Otherwise env must live until the spawn, since
  // cenv points into it.
  if (!how.env.empty() || !how.unset.empty()) {
    env = mergedEnvironment(how.env);
    // Names are removed after the merge, so one that is in both env and unset ends up absent.
    for (auto& name : how.unset)
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
    cenv = cstrings(env);
    envp = cenv.data();
  }
  pid_t pid = -1;
  ChildAttributes attr;
  // The spawn call returns its error number and does not report through errno, hence strerror(rc)
  // below.
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, attr.get(), cargv.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return fail(std::strerror(rc));
  return pid;
}

Result<int> wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(std::string("wait: ") + std::strerror(errno));
  }
  return status;
}

void reapInBackground(pid_t pid) {
  std::thread([pid] { (void)wait(pid); }).detach();
}

Result<Outcome> run(const std::vector<std::string>& argvIn, const Options& options) {
  if (argvIn.empty()) return fail("no program to run");
  // -1 marks an end that is not open, which lets closeAll run at any stage without closing a
  // descriptor twice.
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* p : {inPipe, outPipe, errPipe})
      for (int i = 0; i < 2; ++i)
        if (p[i] >= 0) ::close(p[i]), p[i] = -1;
  };
  // Close-on-exec keeps our ends out of the child. If it inherited the write end of its own input,
  // it would never see the end of that input.
  if ((options.stdinData && ::pipe2(inPipe, O_CLOEXEC) != 0) ||
      (options.captureStdout && !options.discardOutput && ::pipe2(outPipe, O_CLOEXEC) != 0) ||
      (options.captureStderr && !options.discardOutput && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
    closeAll();
    return fail(std::string("pipe: ") + std::strerror(errno));
  }
  Start how;
  how.env = options.env;
  if (options.stdinData) how.in = inPipe[0];
  if (options.discardOutput) {
    // Discarding wins over both capture options, and no output pipes exist in that case.
    how.out = how.err = kNull;
  } else {
    if (options.captureStdout) how.out = outPipe[1];
    if (options.captureStderr) how.err = errPipe[1];
  }
  auto pid = start(argvIn, how);
  if (!pid) {
    closeAll();
    return fail("start " + argvIn[0] + ": " + pid.error().text());
  }
  // Our copies of the child's ends must go now: while we hold a write end, reading that pipe never
  // reaches its end.
  for (int* childEnd : {&inPipe[0], &outPipe[1], &errPipe[1]})
    if (*childEnd >= 0) ::close(*childEnd), *childEnd = -1;

  Outcome outcome;
  std::thread feeder;
  if (options.stdinData) {
    // Input is written from a thread of its own, because a child that fills its output pipe before
    // reading all input would otherwise block, and so would we. The thread has its own copy of the
    // data and closes the descriptor, which tells the child that the input is over.
    feeder = std::thread([fd = inPipe[1], data = *options.stdinData] {
      std::string_view rest = data;
      while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
      }
      ::close(fd);
    });
    // The thread owns this end now. Forgetting it here keeps closeAll from closing a number that
    // may meanwhile belong to another file.
    inPipe[1] = -1;
  }
  // Drain both pipes together so a chatty child never blocks on a full one.
  std::vector<pollfd> fds;
  if (outPipe[0] >= 0) fds.push_back({outPipe[0], POLLIN, 0});
  if (errPipe[0] >= 0) fds.push_back({errPipe[0], POLLIN, 0});
  char buf[8192];
  // A pipe ends only when every process holding its write end has closed it, so a helper that
  // inherited the child's output keeps this loop waiting even after the child is gone.
  while (!fds.empty()) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size();) {
      // A hang-up counts as an event as well; the read then returns 0 and the pipe is dropped.
      if (fds[i].revents == 0) { ++i; continue; }
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (fds[i].fd == outPipe[0] ? outcome.out : outcome.err).append(buf, static_cast<size_t>(n));
        ++i;
      } else if (n < 0 && errno == EINTR) {
        ++i;
      } else {
        // The next entry moves into slot i, so i stays where it is.
        fds.erase(fds.begin() + static_cast<long>(i));
      }
    }
  }
  if (feeder.joinable()) feeder.join();
  int status = wait(*pid).value_or(0);
  closeAll();
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

Result<Ending> runAttached(const std::vector<std::string>& argv, const Attached& attached) {
  struct sigaction ignore{}, oldInt{}, oldQuit{};
  // The signals are ignored before the start, so a Ctrl+C just after it cannot end us.
  // ChildAttributes gives the child the default action back.
  if (attached.keyboardToChildOnly) {
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &oldInt);
    ::sigaction(SIGQUIT, &ignore, &oldQuit);
  }
  // The result is collected here instead of returned early, so that each path below passes the
  // restoring of the signal actions.
  Result<Ending> ending = fail("no program to run");
  auto pid = start(argv, {attached.env, attached.unset, attached.in, attached.out, STDERR_FILENO});
  if (!pid) {
    ending = fail(pid.error());
  } else if (auto status = wait(*pid); !status) {
    ending = fail(status.error());
  } else if (WIFSIGNALED(*status)) {
    ending = Ending{0, WTERMSIG(*status)};
  } else {
    // wait does not ask for stopped children, so a status that is no signal is an exit: code 3
    // gives {3, 0}.
    ending = Ending{WEXITSTATUS(*status), 0};
  }
  if (attached.keyboardToChildOnly) {
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGQUIT, &oldQuit, nullptr);
  }
  return ending;
}

Status spawnDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program to run");
  // The defaults of Start apply: input from /dev/null, output and errors to our own streams.
  auto pid = start(argv, {});
  if (!pid) return fail("start " + argv[0] + ": " + pid.error().text());
  reapInBackground(*pid);
  return {};
}

}  // namespace ombrix::process
