/*
 * Creates a directory tree for one test, offers it as environment settings and deletes it at the
 * end. env() is the one source of those settings: apply() splits its entries again, so a child
 * process and this one get the same values.
 */
#include "temp_home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "artifacts.h"

namespace ombrix::testing {
namespace {

// Nothing in a test may reach beyond this machine: unused endpoints point at a closed loopback port.
const char* const kLoopbackSettings[][2] = {
    {"OMBRIX_API_URL", "http://127.0.0.1:9"},
    {"OMBRIX_WEB_URL", "http://127.0.0.1:9"},
    {"OMBRIX_ASSETS_URL", "http://127.0.0.1:9"},
    {"OMBRIX_HOME_URL", "http://127.0.0.1:9"},
    {"OMBRIX_PROBE_ADDR", "127.0.0.1:9"},
};

}  // namespace

TempHome::TempHome() {
  // mkdtemp replaces the six X characters in place, so the template has to be a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "ombrix-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  home_ = root_ + "/home";
  runtime_ = root_ + "/run";
  std::filesystem::create_directories(home_);
  std::filesystem::create_directories(runtime_);
  ::chmod(runtime_.c_str(), 0700);
  ::chmod(root_.c_str(), 0755);
}

TempHome::~TempHome() {
  // Counts up across the process, so homes dropped in the same test binary keep their logs under
  // different names.
  static std::atomic<int> homes{0};
  artifacts::keepLogsUnder(root_, "temp-home-" + std::to_string(++homes));
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::vector<std::string> TempHome::env() const {
  std::vector<std::string> out{"HOME=" + home_, "XDG_RUNTIME_DIR=" + runtime_};
  for (auto& kv : kLoopbackSettings) out.push_back(std::string(kv[0]) + "=" + kv[1]);
  return out;
}

void TempHome::apply() const {
  for (auto& entry : env()) {
    auto eq = entry.find('=');
    ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
  }
}

std::string buildDir() {
  // A variable that is set but empty counts as unset.
  if (const char* d = std::getenv("OMBRIX_BUILD_DIR"); d && *d) return d;
  return std::filesystem::current_path().string();
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace ombrix::testing
