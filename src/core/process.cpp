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

std::vector<char*> cstrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  auto put = [&out](std::string_view entry) {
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
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr_, &defaults);
  posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF);
}

ChildAttributes::~ChildAttributes() { posix_spawnattr_destroy(&attr_); }

std::optional<std::string> which(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::string candidate = (std::filesystem::path(dir.empty() ? "." : dir) / program).string();
    if (::access(candidate.c_str(), X_OK) == 0) {
      struct stat st{};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<Outcome> run(const std::vector<std::string>& argvIn, const Options& options) {
  if (argvIn.empty()) return fail("no program to run");
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* p : {inPipe, outPipe, errPipe})
      for (int i = 0; i < 2; ++i)
        if (p[i] >= 0) ::close(p[i]), p[i] = -1;
  };
  if ((options.stdinData && ::pipe2(inPipe, O_CLOEXEC) != 0) ||
      (options.captureStdout && !options.discardOutput && ::pipe2(outPipe, O_CLOEXEC) != 0) ||
      (options.captureStderr && !options.discardOutput && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
    closeAll();
    return fail(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (options.stdinData) posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (options.discardOutput) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  } else {
    if (options.captureStdout) posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    if (options.captureStderr) posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  }

  std::vector<std::string> argv = argvIn, env = mergedEnvironment(options.env);
  auto cargv = cstrings(argv), cenv = cstrings(env);
  pid_t pid = -1;
  ChildAttributes attr;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, attr.get(), cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    closeAll();
    return fail(std::string("start ").append(argv[0]).append(": ").append(std::strerror(rc)));
  }
  for (int* childEnd : {&inPipe[0], &outPipe[1], &errPipe[1]})
    if (*childEnd >= 0) ::close(*childEnd), *childEnd = -1;

  Outcome outcome;
  std::thread feeder;
  if (options.stdinData) {
    feeder = std::thread([fd = inPipe[1], data = *options.stdinData] {
      std::string_view rest = data;
      while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
      }
      ::close(fd);
    });
    inPipe[1] = -1;
  }
  // Drain both pipes together so a chatty child never blocks on a full one.
  std::vector<pollfd> fds;
  if (outPipe[0] >= 0) fds.push_back({outPipe[0], POLLIN, 0});
  if (errPipe[0] >= 0) fds.push_back({errPipe[0], POLLIN, 0});
  char buf[8192];
  while (!fds.empty()) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size();) {
      if (fds[i].revents == 0) { ++i; continue; }
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (fds[i].fd == outPipe[0] ? outcome.out : outcome.err).append(buf, static_cast<size_t>(n));
        ++i;
      } else if (n < 0 && errno == EINTR) {
        ++i;
      } else {
        fds.erase(fds.begin() + static_cast<long>(i));
      }
    }
  }
  if (feeder.joinable()) feeder.join();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  closeAll();
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

Status spawnDetached(const std::vector<std::string>& argvIn) {
  if (argvIn.empty()) return fail("no program to run");
  std::vector<std::string> argv = argvIn;
  auto cargv = cstrings(argv);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  ChildAttributes attr;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, attr.get(), cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return fail(std::string("start ").append(argv[0]).append(": ").append(std::strerror(rc)));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace ombrix::process
