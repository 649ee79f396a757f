#include "api/browser_opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/process.h"

extern char** environ;

namespace ombrix::api {

Status XdgOpener::Open(const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Its own complaints would only garble our output; we print the address ourselves on failure.
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  process::ChildAttributes attr;
  int rc = posix_spawnp(&pid, "xdg-open", &actions, attr.get(), argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(std::string("xdg-open: ") + std::strerror(rc));

  // xdg-open usually hands over and exits at once; some desktops keep it until the
  // browser ends, so it is waited for only briefly and reaped in the background after.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return fail("xdg-open failed with status " +
                  std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
    }
    if (done < 0 && errno != EINTR) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace ombrix::api
