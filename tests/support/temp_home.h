#pragma once
// A private home and runtime directory per test, with every deployment setting on loopback.
// Removed when dropped, after its logs and outputs are kept among the test's artifacts.
#include <string>
#include <vector>

namespace ombrix::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& home() const { return home_; }
  const std::string& runtime() const { return runtime_; }
  // "NAME=value" entries for a child process.
  std::vector<std::string> env() const;
  // Points this process's own environment at the temporary directories.
  void apply() const;

 private:
  std::string root_, home_, runtime_;
};

// Where the test binaries and programs were built.
std::string buildDir();
std::string readFile(const std::string& path);

}  // namespace ombrix::testing
