#include "artifacts.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

namespace ombrix::testing::artifacts {
namespace {

namespace fs = std::filesystem;

std::string root() {
  const char* r = std::getenv("OMBRIX_TEST_ARTIFACTS");
  return r && *r ? r : "";
}

// Letters, digits, '.', '-', '_' stay; with folders, '/' separates them ("." and ".." never do).
std::string safeName(std::string_view name, bool folders) {
  std::string out;
  for (char c : name) {
    bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    out += plain || (folders && c == '/') ? c : '_';
  }
  if (folders) {
    std::string clean;
    for (const auto& part : fs::path(out)) {
      std::string p = part.string();
      if (p.empty() || p == "/" || p == "." || p == "..") continue;
      clean += (clean.empty() ? "" : "/") + p;
    }
    out = clean;
  }
  return out.empty() ? "_" : out;
}

std::mutex mu;
std::map<std::string, fs::path> copies;  // kept file → its copy
std::set<fs::path> taken;
int counter = 0;

std::string numberedLocked(std::string_view name) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%03d-", ++counter);
  return prefix + safeName(name, false);
}

void writeText(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

bool isLogFile(const fs::path& relative) {
  std::string path = relative.generic_string(), file = relative.filename().string();
  if (path.find("AppData/Local/Ombrix/Logs/") != std::string::npos) return true;
  for (const char* ext : {".log", ".out", ".err"})
    if (file.ends_with(ext)) return true;
  return file.find(".log.") != std::string::npos;  // rotated copies, compressed or not
}

std::string baseName(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

bool enabled() { return !root().empty(); }

std::string testName() {
  std::string name = program_invocation_short_name;
  const auto* unit = ::testing::UnitTest::GetInstance();
  if (const auto* test = unit->current_test_info())
    name += std::string(".") + test->test_suite_name() + "." + test->name();
  else if (const auto* suite = unit->current_test_suite())
    name += std::string(".") + suite->name();
  return safeName(name, false);
}

void keepFile(const std::string& path, const std::string& name) {
  if (!enabled()) return;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return;
  std::lock_guard lock(mu);
  auto [it, fresh] = copies.try_emplace(fs::absolute(path, ec).lexically_normal().string());
  if (fresh) {
    fs::path dir = fs::path(root()) / testName();
    it->second = dir / safeName(name, true);
    if (!taken.insert(it->second).second) taken.insert(it->second = dir / numberedLocked(name));
  }
  fs::create_directories(it->second.parent_path(), ec);
  fs::copy_file(path, it->second, fs::copy_options::overwrite_existing, ec);
}

void keepLogsUnder(const std::string& dir, const std::string& name) {
  if (!enabled()) return;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    fs::path relative = it->path().lexically_relative(dir);
    if (isLogFile(relative)) keepFile(it->path().string(), name + "/" + relative.generic_string());
  }
}

void keepText(const std::string& name, std::string_view text) {
  if (!enabled() || text.empty()) return;
  fs::path path;
  {
    std::lock_guard lock(mu);
    path = fs::path(root()) / testName() / numberedLocked(name);
  }
  writeText(path, text);
}

bool printsSecretsByDesign(const std::vector<std::string>& argv) {
  if (argv.empty() || baseName(argv[0]) != "ombrix") return false;
  std::vector<std::string> words;
  for (std::size_t i = 1; i < argv.size(); ++i)
    if (!argv[i].starts_with("-")) words.push_back(argv[i]);
  if (words.empty()) return false;
  return words[0] == "decrypt" || (words[0] == "auth" && words.size() > 1 &&
                                   (words[1] == "token" || words[1] == "credentials"));
}

void keepCommandOutput(const std::vector<std::string>& argv, std::string_view out, std::string_view err) {
  if (!enabled() || argv.empty()) return;
  // "ombrix-auth-login": the program and its first two plain words (no flags, paths or values).
  auto plain = [](const std::string& w) {
    return !w.empty() && w.size() <= 24 && w[0] != '-' && std::all_of(w.begin(), w.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
  };
  std::string label = baseName(argv[0]);
  for (std::size_t i = 1, words = 0; i < argv.size() && words < 2; ++i)
    if (plain(argv[i])) label += "-" + argv[i], ++words;
  fs::path base;
  {
    std::lock_guard lock(mu);
    base = fs::path(root()) / testName() / numberedLocked(label);
  }
  if (!out.empty()) writeText(base.string() + (printsSecretsByDesign(argv) ? ".out.intended" : ".out"), out);
  if (!err.empty()) writeText(base.string() + ".err", err);
}

void noteSecret(std::string_view label, std::string_view value) {
  if (!enabled()) return;
  std::string tag = safeName(label, false), records;
  while (!value.empty()) {
    auto end = value.find('\n');
    std::string_view line = value.substr(0, end);
    value = end == std::string_view::npos ? std::string_view() : value.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty() && !line.starts_with("-----")) (records += tag + "\t") += std::string(line) + "\n";
  }
  if (records.empty()) return;
  std::error_code ec;
  fs::path dir = fs::path(root()) / "secrets";
  fs::create_directories(dir, ec);
  // One append per call: test processes running side by side share the file.
  std::string file = (dir / (std::string(program_invocation_short_name) + ".txt")).string();
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] auto n = ::write(fd, records.data(), records.size());
  ::close(fd);
}

}  // namespace ombrix::testing::artifacts
