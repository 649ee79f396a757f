#pragma once
// RFC 3339 time stamps as exchanged in text (up to nine fractional digits).
#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix::auth {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// "YYYY-MM-DDTHH:MM:SS[.f{1,9}](Z|±hh:mm)". Instants outside the range of
// Instant (about 1677..2262) saturate to its min/max, which keeps comparisons right.
Result<Instant> parseRfc3339(std::string_view text);

// UTC with "Z"; fraction with trailing zeros dropped, none when zero.
std::string formatRfc3339Utc(Instant t);

}  // namespace ombrix::auth
