/*
 * Runs a child with its standard input and output on pipes and trades text with it. The
 * constructor spawns it, Write and ReadLine use the parent's pipe ends, and Finish closes the
 * input, so a program that reads to end of file can exit, then collects the status. The process id
 * ties these together: while it is positive there is a child to reap, and the destructor kills it.
 */
#include "piped_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/process.h"

namespace ombrix::load {

PipedProgram::PipedProgram(const std::vector<std::string>& argvIn, const std::vector<std::string>& env,
                           const std::string& errFile) {
  int toChild[2], fromChild[2];
  // Close-on-exec keeps these descriptors out of other programs spawned meanwhile: one holding a
  // copy of the write end would stop this child from seeing end of input. The dup2 copies at 0 and
  // 1 do not carry the flag.
  if (::pipe2(toChild, O_CLOEXEC) != 0) return;
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return;
  }
  std::vector<std::string> argv = argvIn, envp = process::mergedEnvironment(env);
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envp) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  process::ChildAttributes attributes;
  // The id is unspecified after a failed spawn, so it is reset for started() and the destructor.
  if (posix_spawn(&pid_, cargv[0], &fa, attributes.get(), cargv.data(), cenv.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  // The parent has dropped the child's ends: with the output's write end still open here, ReadLine
  // would never see end of file.
  in_ = toChild[1];
  out_ = fromChild[0];
}

PipedProgram::~PipedProgram() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool PipedProgram::Write(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(in_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A pipe may take only part of the text; the rest goes in the next round.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> PipedProgram::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // One read can bring several lines: after "a\nb\n" this call returns "a" and the next returns
    // "b" without polling.
    if (auto eol = buffer_.find('\n'); eol != std::string::npos) {
      std::string line = buffer_.substr(0, eol);
      buffer_.erase(0, eol + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out_, POLLIN, 0};
    // Clamped to 0 once the deadline has passed, because a negative timeout makes poll wait
    // without limit.
    int ready = ::poll(&p, 1, static_cast<int>(std::max<long>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

int PipedProgram::Finish(std::chrono::milliseconds timeout) {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return -1;  // the destructor kills it
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A reaped id may be reused, and the destructor must not kill its new owner.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ombrix::load
