#pragma once
// Protocol time stamps as text and as instants.
#include <chrono>
#include <cstdint>
#include <string>

namespace ombrix::api {

// RFC 3339 in UTC with "Z": up to nine fractional digits, trailing zeros dropped,
// no fraction when it is zero. (0, 0) is "1970-01-01T00:00:00Z".
std::string formatTimestamp(int64_t seconds, int32_t nanos);

// Saturates outside the range of nanosecond instants (about 1677..2262).
std::chrono::sys_time<std::chrono::nanoseconds> timestampInstant(int64_t seconds, int32_t nanos);

}  // namespace ombrix::api
