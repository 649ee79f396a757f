#include "api/browser_opener.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/process.h"

namespace ombrix::api {

Status XdgOpener::Open(const std::string& url) {
  // Its own complaints would only garble our output; we print the address ourselves on failure.
  process::Start quiet;
  quiet.out = quiet.err = process::kNull;
  auto pid = process::start({"xdg-open", url}, quiet);
  if (!pid) return fail("xdg-open: " + pid.error().text());

  // xdg-open usually hands over and exits at once; some desktops keep it until the
  // browser ends, so it is waited for only briefly and reaped in the background after.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done == *pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return fail("xdg-open failed with status " +
                  std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
    }
    if (done < 0 && errno != EINTR) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  process::reapInBackground(*pid);
  return {};
}

}  // namespace ombrix::api
