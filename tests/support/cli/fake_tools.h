#pragma once
// Test-only: stand-ins for the AWS CLI and the SSH client, alone on PATH while alive (no real
// client can be reached by mistake), that record their argument vector, environment, standard
// input and ignored signals, and print one line.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ignored_signals.h"
#include "temp_home.h"

namespace ombrix::cli::testing {

class FakeTools {
 public:
  explicit FakeTools(const std::string& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_ + "/bin");
    for (const char* tool : {"aws", "ssh"}) {
      std::string t = tool, rec = dir_ + "/" + t;
      std::ofstream(dir_ + "/bin/" + t) << "#!/bin/sh\n"
                                        << ": > '" << rec << ".argv'\n"
                                        << "for a in \"$@\"; do printf '%s\\0' \"$a\" >> '" << rec << ".argv'; done\n"
                                        << "/usr/bin/env -0 > '" << rec << ".env'\n"
                                        << "/usr/bin/readlink /proc/$$/fd/0 > '" << rec << ".stdin'\n"
                                        << ombrix::testing::recordIgnoredSignals(rec + ".sigign")
                                        << "echo '" << t << " stand-in ran'\n"
                                        << "exit $(/bin/cat '" << rec << ".exit' 2>/dev/null || echo 0)\n";
      std::filesystem::permissions(dir_ + "/bin/" + t, std::filesystem::perms(0755));
    }
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    ::setenv("PATH", (dir_ + "/bin").c_str(), 1);
  }
  ~FakeTools() { ::setenv("PATH", oldPath_.c_str(), 1); }
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  bool ran(const std::string& tool) const { return std::filesystem::exists(dir_ + "/" + tool + ".argv"); }
  std::vector<std::string> argv(const std::string& tool) const { return split(read(tool + ".argv")); }
  std::map<std::string, std::string> env(const std::string& tool) const {
    std::map<std::string, std::string> out;
    for (auto& e : split(read(tool + ".env"))) out[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
    return out;
  }
  // What the tool's standard input was ("/dev/null", a terminal, a pipe).
  std::string input(const std::string& tool) const {
    std::string s = read(tool + ".stdin");
    return s.substr(0, s.find('\n'));
  }
  // Whether the tool started with SIGPIPE ignored (inherited from us).
  bool sigpipeIgnored(const std::string& tool) const { return ombrix::testing::sigpipeIgnored(read(tool + ".sigign")); }
  void exitWith(const std::string& tool, int code) const { std::ofstream(dir_ + "/" + tool + ".exit") << code; }
  void remove(const std::string& tool) const { std::filesystem::remove(dir_ + "/bin/" + tool); }
  // Puts a script of the test's own in the tool's place.
  void replace(const std::string& tool, const std::string& script) const {
    std::ofstream(dir_ + "/bin/" + tool) << "#!/bin/sh\n" << script;
    std::filesystem::permissions(dir_ + "/bin/" + tool, std::filesystem::perms(0755));
  }

 private:
  std::string read(const std::string& name) const { return ombrix::testing::readFile(dir_ + "/" + name); }
  static std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    for (std::size_t start = 0; start < s.size();) {
      auto end = s.find('\0', start);
      out.push_back(s.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  std::string dir_, oldPath_;
};

}  // namespace ombrix::cli::testing
