#pragma once
// Host patterns as the SSH client matches them: "*" any run of characters, "?" one.
#include <string_view>

namespace ombrix::clientconfig::ssh {

// Case-sensitive, as for Host lines.
bool MatchPattern(std::string_view text, std::string_view pattern);

// A comma-separated list whose entries may be negated with "!": 1 when a plain entry matches
// and no negated one does, -1 when a negated entry matches, 0 otherwise. `lowerPattern`
// compares the entries in lower case (host names in Match lines).
int MatchPatternList(std::string_view text, std::string_view list, bool lowerPattern);

}  // namespace ombrix::clientconfig::ssh
