#pragma once
// Helpers shared by this folder's tests.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "temp_home.h"

namespace ombrix::credentials::testutil {

// A test whose process runs with its own temporary HOME.
class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override { home_.apply(); }

  ombrix::testing::TempHome home_;
};

inline void writeFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
  ::chmod(path.c_str(), mode);
}

inline mode_t modeOf(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Entries of a folder (temporary files left behind show up here).
inline size_t entryCount(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// "level|message|error" of each record, in order ("error" empty when none is attached).
inline std::vector<std::string> records(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    auto r = nlohmann::json::parse(text.substr(start, nl - start));
    out.push_back(r.value("level", "") + "|" + r.value("message", "") + "|" + r.value("error", ""));
  }
  return out;
}

// Makes every file write beyond `bytes` fail (EFBIG) for the scope's lifetime, even for
// root, which a read-only folder would not stop.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  sighandler_t oldHandler_;
};

}  // namespace ombrix::credentials::testutil
