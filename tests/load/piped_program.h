#pragma once
// A child program driven line by line: the test writes its standard input and reads its
// standard output; standard error goes to a file.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::load {

class PipedProgram {
 public:
  // argv[0] is a full path; env: "NAME=value" entries over this process's environment.
  PipedProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& errFile);
  ~PipedProgram();  // kills a child still running
  PipedProgram(const PipedProgram&) = delete;
  PipedProgram& operator=(const PipedProgram&) = delete;

  bool started() const { return pid_ > 0; }
  bool Write(std::string_view text);
  // The next line without its '\n'; nullopt at end of output or when none came within the timeout.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Ends the input, then waits for the exit status (-1 when killed or not ended in time).
  int Finish(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

}  // namespace ombrix::load
