#pragma once
// Durations as typed on the command line: "10s", "1m30s", "1.5h", "250ms", "0".
#include <chrono>
#include <string_view>

#include "core/error.h"

namespace ombrix::cli {

// Units ns, us (µs), ms, s, m, h; a sign is allowed, negative values are refused. Sub-millisecond
// parts are dropped.
Result<std::chrono::milliseconds> parseDuration(std::string_view text);

}  // namespace ombrix::cli
