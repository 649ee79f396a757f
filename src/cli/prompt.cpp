#include "cli/prompt.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace ombrix::cli {
namespace {

volatile sig_atomic_t interrupted = 0;

void onInterrupt(int) { interrupted = 1; }

// Reads one line from standard input. Ctrl-C must end the read, not the process, so SIGINT
// gets a handler without restart for the duration of the read.
bool readAnswer(std::string& line) {
  struct sigaction ours{}, previous{};
  ours.sa_handler = onInterrupt;
  sigemptyset(&ours.sa_mask);
  interrupted = 0;
  ::sigaction(SIGINT, &ours, &previous);
  bool complete = false;
  char c = 0;
  while (!interrupted) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n') {
      complete = true;
      break;
    }
    line.push_back(c);
  }
  ::sigaction(SIGINT, &previous, nullptr);
  return complete && !interrupted;
}

}  // namespace

bool acceptsAnswer(std::string_view answer, bool defaultYes) {
  if (answer.ends_with('\r')) answer.remove_suffix(1);
  if (answer.empty()) return defaultYes;
  return answer == "y" || answer == "Y";
}

Status TerminalPrompt::Confirm(const std::string& label, bool defaultYes) {
  std::cout << label << (defaultYes ? " [Y/n] " : " [y/N] ") << std::flush;
  std::string line;
  if (!readAnswer(line)) {
    std::cout << std::endl;
    return fail("prompt interrupted");
  }
  if (!acceptsAnswer(line, defaultYes)) return fail("prompt declined");
  return {};
}

}  // namespace ombrix::cli
