/*
 * Converts between text and time values: RFC 3339 in both directions, and short durations such as
 * 1h30m into seconds. The parsers check the whole text and return an error value that quotes it,
 * so leftover characters are refused instead of ignored.
 */
#include "devplane/time_text.h"

#include <charconv>
#include <ctime>

#include "core/rfc3339.h"

namespace ombrix::devplane {
namespace {

// Reads exactly n digits from pos. out is meaningful only when this returns true.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

Result<TimePoint> parseRfc3339(std::string_view s) {
  auto bad = [&] { return fail("invalid time \"" + std::string(s) + "\" (want RFC 3339)"); };
  int year, month, day, hour, minute, second;
  // The length test must stand before the first direct index: 20 is the shortest full form, as in
  // 2025-06-01T12:00:00Z.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return bad();
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return bad();
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int count = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are skipped, not rounded. The loop further down fills up short
      // fractions: .5 becomes 5 and then 500000000.
      if (count < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return bad();
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
      return bad();
    offset = (oh * 60 + om) * 60 * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC whatever the local zone is, and the offset is how far the text
  // runs ahead of UTC: 23:59:59+01:30 less 5400 seconds is 22:29:59.
  std::time_t secs = timegm(&tm) - offset;
  return TimePoint(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(secs) +
                                                               std::chrono::nanoseconds(nanos)));
}

std::string formatRfc3339(TimePoint t) {
  return formatRfc3339Utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(t));
}

Result<std::chrono::seconds> parseDuration(std::string_view s) {
  auto bad = [&] { return fail("invalid duration \"" + std::string(s) + "\" (want e.g. 90s, 15m, 12h, 7d)"); };
  if (s.empty()) return bad();
  std::int64_t total = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(s.data() + pos, s.data() + s.size(), n);
    // from_chars takes a minus sign, hence the test for n < 0; a number too large for 64 bits sets
    // ec.
    if (ec != std::errc() || n < 0) return bad();
    pos = static_cast<std::size_t>(end - s.data());
    if (pos == s.size()) {
      if (total != 0) return bad();  // "1h30" is ambiguous
      total = n;
      break;
    }
    // Parts add up: 1h30m is 3600 and then 1800 more, 5400 in all.
    switch (s[pos]) {
      case 's': total += n; break;
      case 'm': total += n * 60; break;
      case 'h': total += n * 3600; break;
      case 'd': total += n * 86400; break;
      default: return bad();
    }
    ++pos;
  }
  return std::chrono::seconds(total);
}

}  // namespace ombrix::devplane
