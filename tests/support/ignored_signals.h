#pragma once
// Test-only: what a stand-in program tells of its ignored signals, read from the "SigIgn:"
// line it copies out of /proc/<pid>/status.
#include <signal.h>

#include <string>

namespace ombrix::testing {

// The shell line by which a stand-in script records its own ignored-signal mask in `file`.
inline std::string recordIgnoredSignals(const std::string& file) {
  return "/bin/grep SigIgn /proc/$$/status > '" + file + "'\n";
}

// Whether the recorded mask holds SIGPIPE; no record at all counts as held, so a stand-in
// that never ran cannot pass.
inline bool sigpipeIgnored(const std::string& record) {
  auto colon = record.find(':');
  if (colon == std::string::npos) return true;
  unsigned long long mask = std::stoull(record.substr(colon + 1), nullptr, 16);
  return ((mask >> (SIGPIPE - 1)) & 1) != 0;
}

}  // namespace ombrix::testing
