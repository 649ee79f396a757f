#pragma once
// One cell or parameter value, typed the way the binary protocol carries it.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace ombrix::sidecars::mysql {

// DATE, DATETIME and TIMESTAMP.
struct DateTime {
  std::uint16_t year = 0;
  std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t microsecond = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// TIME: a signed duration that may exceed a day.
struct Duration {
  bool negative = false;
  std::uint32_t days = 0;
  std::uint8_t hour = 0, minute = 0, second = 0;
  std::uint32_t microsecond = 0;
  friend bool operator==(const Duration&, const Duration&) = default;
};

struct Null {
  friend bool operator==(const Null&, const Null&) = default;
};

// Strings, decimals, blobs, bits, JSON, enums and sets travel as bytes.
using Value = std::variant<Null, std::int64_t, std::uint64_t, float, double, DateTime, Duration, std::string>;

using Row = std::vector<Value>;

// A statement parameter as the client declared it.
struct Param {
  std::uint8_t type = 0;
  bool isUnsigned = false;
  Value value;
};

}  // namespace ombrix::sidecars::mysql
