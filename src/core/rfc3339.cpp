/*
 * Converts between RFC 3339 text and instants. The parser reads the fixed-position date and time,
 * then the optional fraction and the zone, and passes seconds and nanoseconds to instantOf.
 * Formatting goes the other way and writes UTC. Both directions use normalize, so that nanoseconds
 * lie in 0..999999999 even for times before 1970.
 */
#include "core/rfc3339.h"

#include <cstdio>
#include <limits>

namespace ombrix {
namespace {

using namespace std::chrono;

// Rounds down where plain division rounds toward zero: -1 / 86400 is 0, but the second before 1970
// belongs to day -1.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Out-of-range nanoseconds carry into the seconds, which stop at their limits.
void normalize(int64_t& secs, int64_t& nanos) {
  // For nanos = -1 the carry is -1, which leaves 999999999 nanoseconds and one second less.
  int64_t carry = floorDiv(nanos, 1'000'000'000);
  nanos -= carry * 1'000'000'000;
  // The limit is compared with the carry subtracted, because secs + carry itself could overflow.
  if (carry > 0 && secs > std::numeric_limits<int64_t>::max() - carry) secs = std::numeric_limits<int64_t>::max();
  else if (carry < 0 && secs < std::numeric_limits<int64_t>::min() - carry) secs = std::numeric_limits<int64_t>::min();
  else secs += carry;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly n digits at pos; false when any is missing.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!isDigit(s[i])) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Result<Instant> run() {
    int year, month, day, hour, minute, second;
    // The chain stops at the first mismatch, so what_ describes that one when bad() is called
    // without a reason.
    if (!field(0, 4, year, "year") || !sep(4, '-') || !field(5, 2, month, "month") || !sep(7, '-') ||
        !field(8, 2, day, "day") || !sep(10, 'T') || !field(11, 2, hour, "hour") || !sep(13, ':') ||
        !field(14, 2, minute, "minute") || !sep(16, ':') || !field(17, 2, second, "second")) {
      return bad();
    }
    if (month < 1 || month > 12) return bad("month out of range");
    year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                       std::chrono::day{static_cast<unsigned>(day)}};
    // ok() knows month lengths and leap years: 2024-02-29 passes, 2023-02-29 does not.
    if (day < 1 || !ymd.ok()) return bad("day out of range");
    if (hour > 23) return bad("hour out of range");
    if (minute > 59) return bad("minute out of range");
    // A leap second written as 23:59:60 is refused too.
    if (second > 59) return bad("second out of range");

    // The date and time up to the seconds take exactly 19 characters.
    size_t pos = 19;
    int64_t nanos = 0;
    if (pos < s_.size() && s_[pos] == '.') {
      size_t start = ++pos;
      while (pos < s_.size() && isDigit(s_[pos])) ++pos;
      size_t n = pos - start;
      if (n == 0) return bad("missing fractional digits");
      // Finer fractions are refused rather than rounded.
      if (n > 9) return bad("more than nine fractional digits");
      for (size_t i = start; i < pos; ++i) nanos = nanos * 10 + (s_[i] - '0');
      // Missing places are filled up to nanoseconds: ".25" is read as 25 and multiplied by ten
      // seven times, giving 250000000.
      for (size_t i = n; i < 9; ++i) nanos *= 10;
    }

    int64_t offset = 0;
    if (pos < s_.size() && s_[pos] == 'Z') {
      ++pos;
    } else if (pos < s_.size() && (s_[pos] == '+' || s_[pos] == '-')) {
      int oh, om;
      if (!digits(s_, pos + 1, 2, oh) || !sep(pos + 3, ':') || !digits(s_, pos + 4, 2, om)) {
        return bad("invalid time zone offset");
      }
      if (oh > 23 || om > 59) return bad("time zone offset out of range");
      // The offset is subtracted from the local time below: "-05:30" gives -19800, so 07:04:56
      // becomes 12:34:56 UTC.
      offset = (oh * 3600 + om * 60) * (s_[pos] == '-' ? -1 : 1);
      // Sign, two digits, colon and two digits make six characters.
      pos += 6;
    } else {
      return bad("missing time zone");
    }
    if (pos != s_.size()) return bad("extra text after time zone");

    // Whole seconds fit in 64 bits for any four-digit year; nanoseconds may not.
    int64_t secs = static_cast<int64_t>(sys_days(ymd).time_since_epoch().count()) * 86400 + hour * 3600 +
                   minute * 60 + second - offset;
    return instantOf(secs, nanos);
  }

 private:
  bool field(size_t pos, size_t n, int& out, const char* name) {
    if (digits(s_, pos, n, out)) return true;
    what_ = std::string("invalid ") + name;
    return false;
  }
  bool sep(size_t pos, char c) {
    if (pos < s_.size() && s_[pos] == c) return true;
    what_ = std::string("expected '") + c + "' at offset " + std::to_string(pos);
    return false;
  }
  std::unexpected<Error> bad(std::string_view why = {}) {
    std::string reason = why.empty() ? what_ : std::string(why);
    return fail("parsing time \"" + std::string(s_) + "\" as RFC 3339: " + reason);
  }

  // Only a view, so the text must outlive the parser.
  std::string_view s_;
  std::string what_;
};

}  // namespace

Result<Instant> parseRfc3339(std::string_view text) { return Parser(text).run(); }

Instant instantOf(int64_t secs, int64_t nanos) {
  normalize(secs, nanos);
  // Giving up the last whole second at each end leaves room for the nanoseconds: 9223372035
  // seconds plus 999999999 nanoseconds still fit in 64 bits.
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (secs > kMaxSeconds) return Instant::max();
  if (secs < -kMaxSeconds) return Instant::min();
  return Instant(nanoseconds(secs * 1'000'000'000 + nanos));
}

std::string formatRfc3339Utc(int64_t secs, int64_t nanos) {
  normalize(secs, nanos);
  int64_t day = floorDiv(secs, 86400);
  int64_t secOfDay = secs % 86400;  // not secs - day * 86400, which overflows near the lower limit
  // For secs = -1 the remainder -1 becomes 86399, which is 23:59:59 on day -1.
  if (secOfDay < 0) secOfDay += 86400;
  year_month_day ymd{sys_days{days{day}}};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(secOfDay / 3600), static_cast<int>(secOfDay / 60 % 60),
                static_cast<int>(secOfDay % 60));
  std::string out = buf;
  // Nanoseconds are not zero here, so trimming stops at a digit before it reaches the dot:
  // ".500000000" becomes ".5".
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "Z";
}

std::string formatRfc3339Utc(Instant t) {
  // Rounding down keeps the rest from being negative: one nanosecond before 1970 gives second -1
  // and 999999999 nanoseconds.
  auto secs = floor<seconds>(t);
  return formatRfc3339Utc(secs.time_since_epoch().count(), (t - secs).count());
}

}  // namespace ombrix
