#pragma once
// Which values a keyword has for a host, read as the SSH client reads its configuration:
// the user's file (following its Include lines) and then the system-wide file, Host blocks
// with wildcard and negated patterns, Match blocks.
//
// Differences from the client, on purpose: "~" is the home directory below (from $HOME),
// "Match exec" is never run and counts as not matching, and "Match canonical" and
// "Match final" count as matching (the client's second pass folded into one).
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace ombrix::clientconfig::ssh {

struct ResolveOptions {
  std::string Home;                                // for "~" and the user's relative Includes
  std::string UserConfig;                          // normally Home + "/.ssh/config"
  std::string SystemConfig = "/etc/ssh/ssh_config";
  std::string SystemDir = "/etc/ssh";              // the system file's relative Includes
  std::string LocalUser;                           // for "Match localuser"/"user"; empty: the login name
};

// The first argument of every line with `keyword` (any case) that applies to `host`, in the
// order the client reads them (the client itself keeps the first). Missing top-level files
// are skipped; an included file that exists but cannot be read, a line the client would
// reject, or includes nested deeper than 16 are errors.
Result<std::vector<std::string>> ValuesFor(std::string_view host, std::string_view keyword,
                                           const ResolveOptions& options);

}  // namespace ombrix::clientconfig::ssh
