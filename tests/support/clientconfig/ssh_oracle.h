#pragma once
// Runs the SSH client as the oracle of what it makes of a configuration file.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/process.h"

namespace ombrix::clientconfig::ssh::testutil {

// `ssh -G -F file host`: the first value of each key it prints; nullopt when ssh is missing
// or refuses the file.
inline std::optional<std::map<std::string, std::string>> sshG(const std::string& file, const std::string& host,
                                                              const std::vector<std::string>& env) {
  auto ssh = process::which("ssh");
  if (!ssh) return std::nullopt;
  process::Options opts;
  opts.env = env;
  opts.captureStderr = true;
  auto r = process::run({*ssh, "-G", "-F", file, "--", host}, opts);
  if (!r || r->exitCode != 0) return std::nullopt;
  std::map<std::string, std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = r->out.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = r->out.substr(start, nl - start);
    auto sp = line.find(' ');
    if (sp == std::string::npos) continue;
    out.emplace(line.substr(0, sp), line.substr(sp + 1));
  }
  return out;
}

}  // namespace ombrix::clientconfig::ssh::testutil
