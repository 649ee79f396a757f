/*
 * Reads a duration as a run of number and unit pairs and adds them up as a double in milliseconds.
 * Sign, range and rounding are dealt with once, around that loop.
 */
#include "cli/duration.h"

#include <cmath>
#include <string>
#include <utility>

namespace ombrix::cli {
namespace {

// Milliseconds per unit. The two micro entries are the UTF-8 forms of the micro sign and the Greek
// letter mu, which look alike.
constexpr std::pair<std::string_view, double> kUnits[] = {
    {"ns", 1e-6}, {"us", 1e-3}, {"\xC2\xB5s", 1e-3}, {"\xCE\xBCs", 1e-3}, {"ms", 1.0},
    {"s", 1e3},   {"m", 6e4},   {"h", 3.6e6},
};

}  // namespace

Result<std::chrono::milliseconds> parseDuration(std::string_view text) {
  auto invalid = [&] { return fail("invalid duration \"" + std::string(text) + "\""); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit.
  if (s == "0") return std::chrono::milliseconds(0);
  if (s.empty()) return invalid();
  double total = 0;
  while (!s.empty()) {
    std::size_t i = 0;
    double whole = 0, fraction = 0, scale = 1;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') whole = whole * 10 + (s[i++] - '0'), digits = true;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') fraction += (s[i++] - '0') * (scale /= 10), digits = true;
    }
    if (!digits) return invalid();
    s.remove_prefix(i);
    std::size_t unitLen = 0;
    while (unitLen < s.size() && s[unitLen] != '.' && (s[unitLen] < '0' || s[unitLen] > '9')) ++unitLen;
    // The unit runs to the next digit or dot and must match a name in full. In "1..5s" the number
    // takes "1.", the unit is empty, and the text is refused.
    std::string_view unit = s.substr(0, unitLen);
    double factor = 0;
    for (auto& [name, ms] : kUnits)
      if (unit == name) factor = ms;
    if (factor == 0) return invalid();
    s.remove_prefix(unitLen);
    total += (whole + fraction) * factor;
  }
  if (negative && total > 0) return fail("negative duration \"" + std::string(text) + "\"");
  // Keeps the cast below in range; a digit run that overflows to infinity is caught here as well.
  if (total > 9.2e15) return invalid();
  // The small addend offsets binary rounding just under a whole millisecond; 1500us is 1.5 and
  // becomes 1.
  return std::chrono::milliseconds(static_cast<long long>(std::floor(total + 1e-6)));
}

}  // namespace ombrix::cli
