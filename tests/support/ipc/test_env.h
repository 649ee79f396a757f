/*
 * Makes two fresh directories under /tmp, points the process environment at them while a
 * TempRuntime lives, and deletes both trees when it goes. The environment belongs to the whole
 * process, so the object must exist before the code under test reads these variables.
 */
#pragma once
// Test-only: a private HOME and XDG_RUNTIME_DIR per test, and loopback deployment settings.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ombrix::ipc::testing {

inline std::string makeTempDir(const char* prefix) {
  // mkdtemp replaces the six X's in place, so it needs a writable buffer; failure yields an empty
  // string.
  std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
  char* d = ::mkdtemp(tmpl.data());
  return d ? std::string(d) : std::string();
}

class TempRuntime {
 public:
  TempRuntime() : runtime(makeTempDir("ipcrt")), home(makeTempDir("ipchome")) {
    ::chmod(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("OMBRIX_API_URL", "http://127.0.0.1:9", 1);
    ::setenv("OMBRIX_WEB_URL", "http://127.0.0.1:9", 1);
    ::setenv("OMBRIX_ASSETS_URL", "http://127.0.0.1:9", 1);
    ::setenv("OMBRIX_PROBE_ADDR", "127.0.0.1:9", 1);
  }
  ~TempRuntime() {
    std::error_code ec;
    std::filesystem::remove_all(runtime, ec);
    std::filesystem::remove_all(home, ec);
  }
  TempRuntime(const TempRuntime&) = delete;
  TempRuntime& operator=(const TempRuntime&) = delete;

  std::string runtime;
  std::string home;
};

}  // namespace ombrix::ipc::testing
