#pragma once
// Instants and durations as the state file writes them.
#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix::devplane {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// RFC 3339 ("2030-01-01T00:00:00Z", "2030-01-01T01:00:00.5+01:00").
Result<TimePoint> parseRfc3339(std::string_view text);
std::string formatRfc3339(TimePoint t);
// "90s", "15m", "12h", "7d", "1h30m", or a bare number of seconds.
Result<std::chrono::seconds> parseDuration(std::string_view text);

}  // namespace ombrix::devplane
