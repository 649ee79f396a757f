#pragma once
// Child programs run from an argument vector, never through a shell. Every child is started
// here, by `start`, with the default action for the signals we may ignore or catch (SIGPIPE
// among them) and an empty signal mask: a child must not inherit our choices.
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace ombrix::process {

// A standard stream of the child read from or written to /dev/null.
inline constexpr int kNull = -1;

struct Start {
  // Extra "NAME=value" entries over the current environment.
  std::vector<std::string> env;
  // Names left out of the child's environment.
  std::vector<std::string> unset;
  // The descriptors the child gets as its standard input, output and error (kNull: /dev/null).
  int in = kNull;
  int out = STDOUT_FILENO;
  int err = STDERR_FILENO;
};

// Starts argv[0] (searched in PATH) and returns its process id; fails with the reason it
// could not start (the strerror text, "No such file or directory"). The caller waits.
Result<pid_t> start(const std::vector<std::string>& argv, const Start& how);
// Waits for a started child (through interruptions); returns its wait status.
Result<int> wait(pid_t pid);
// Lets a thread of its own wait for a child nobody else waits for.
void reapInBackground(pid_t pid);

struct Options {
  // Extra "NAME=value" entries over the current environment.
  std::vector<std::string> env;
  std::optional<std::string> stdinData;  // nullopt: /dev/null
  bool captureStdout = true;
  bool captureStderr = false;  // otherwise inherited
  // Standard output and error go to /dev/null (tools that leave a helper process behind).
  bool discardOutput = false;
};

struct Outcome {
  int exitCode = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs argv[0] (searched in PATH) and waits for it, collecting what it prints.
Result<Outcome> run(const std::vector<std::string>& argv, const Options& options = {});

// The attached form: the child works in our terminal (client tools, psql) and we wait for it.
struct Attached {
  std::vector<std::string> env;    // as in Start
  std::vector<std::string> unset;  // as in Start
  int in = STDIN_FILENO;           // kNull: /dev/null
  int out = STDOUT_FILENO;
  // While it runs, Ctrl+C and Ctrl+\ reach only the child, not us.
  bool keyboardToChildOnly = false;
};

struct Ending {
  int exitCode = 0;  // when it exited
  int signal = 0;    // when a signal ended it
};

// Runs argv[0] attached and waits; fails as `start` does, or "wait: <reason>".
Result<Ending> runAttached(const std::vector<std::string>& argv, const Attached& attached);

// Starts argv[0] without waiting (opener programs); the child is reaped in the background.
Status spawnDetached(const std::vector<std::string>& argv);

// The spawn attributes `start` gives every child.
class ChildAttributes {
 public:
  ChildAttributes();
  ~ChildAttributes();
  ChildAttributes(const ChildAttributes&) = delete;
  ChildAttributes& operator=(const ChildAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// The current environment with extra "NAME=value" entries on top; a later entry wins.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra);

// Full path of a program found in PATH, or nullopt.
std::optional<std::string> which(const std::string& program);

}  // namespace ombrix::process
