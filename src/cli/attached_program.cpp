#include "cli/attached_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "core/process.h"

namespace ombrix::cli {
namespace {

std::vector<std::string> childEnv(const Attached& options) {
  std::vector<std::string> out = process::mergedEnvironment(options.env);
  for (auto& name : options.unset)
    std::erase_if(out, [&](const std::string& e) { return e.starts_with(name + "="); });
  return out;
}

std::vector<char*> cstrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<int> runAttached(const std::vector<std::string>& argvIn, const Attached& options) {
  if (argvIn.empty()) return fail("no program to run");
  std::vector<std::string> argv = argvIn, env = childEnv(options);
  auto cargv = cstrings(argv), cenv = cstrings(env);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!options.withInput) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return fail("exec: \"" + argv[0] + "\": " + std::strerror(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(std::string("wait: ") + std::strerror(errno));
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace ombrix::cli
