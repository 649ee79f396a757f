#pragma once
// RFC 3339 time stamps as exchanged in text (up to nine fractional digits).
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// "YYYY-MM-DDTHH:MM:SS[.f{1,9}](Z|±hh:mm)". Instants outside the range of
// Instant (about 1677..2262) saturate to its min/max, which keeps comparisons right.
Result<Instant> parseRfc3339(std::string_view text);

// UTC with "Z"; fraction with trailing zeros dropped, none when zero.
std::string formatRfc3339Utc(Instant t);
// The same from seconds and nanoseconds since the epoch, which reach beyond Instant;
// nanoseconds outside one second carry into the seconds.
std::string formatRfc3339Utc(std::int64_t secs, std::int64_t nanos);

// Seconds and nanoseconds since the epoch as an Instant, saturating like the parser.
Instant instantOf(std::int64_t secs, std::int64_t nanos);

}  // namespace ombrix
