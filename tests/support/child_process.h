#pragma once
// A program started by a test and stopped by it: output captured in files (kept among the
// test's artifacts when it ends), signals, waits.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::testing {

class ChildProcess {
 public:
  // env: "NAME=value" entries over the test's own environment.
  ChildProcess(std::vector<std::string> argv, std::vector<std::string> env, const std::string& outputDir);
  ~ChildProcess();  // kills a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int sig) const;
  // Exit status (128+signal when killed), or nullopt if still running after the timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string outPath_, errPath_;
  std::string keptAs_;  // name of the outputs among the test's artifacts
};

// Polls until the predicate holds or the timeout passes.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

}  // namespace ombrix::testing
