/*
 * Tests parsing and formatting with tables of cases, with a round trip between the two, and with
 * values at the limits of Instant and of 64-bit seconds.
 */
#include "core/rfc3339.h"

#include <limits>

#include <gtest/gtest.h>

namespace ombrix {
namespace {

using std::chrono::nanoseconds;

struct ParseCase {
  const char* text;
  int64_t nanosSinceEpoch;
};

// The rows from 2024 write nearly the same moment in three zones: 12:34:56Z equals 14:34:56+02:00,
// and the -05:30 row lies a quarter of a second later.
TEST(Rfc3339, ParsesValidForms) {
  const ParseCase cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00.5Z", 500'000'000},
      {"1970-01-01T00:00:00.000000001Z", 1},
      {"1970-01-01T00:00:00.123456789Z", 123'456'789},
      {"2024-02-29T12:34:56Z", 1'709'210'096'000'000'000},
      {"2024-02-29T14:34:56+02:00", 1'709'210'096'000'000'000},
      {"2024-02-29T07:04:56.25-05:30", 1'709'210'096'250'000'000},
      {"1969-12-31T23:59:59.999999999Z", -1},
      {"1970-01-01T00:00:00+00:00", 0},
  };
  for (const auto& c : cases) {
    auto t = parseRfc3339(c.text);
    // ASSERT ends the test here, since the next line may not read the value of a failed result.
    ASSERT_TRUE(t) << c.text << ": " << t.error().text();
    EXPECT_EQ(t->time_since_epoch().count(), c.nanosSinceEpoch) << c.text;
  }
}

// Both years are valid text but lie outside what 64-bit nanoseconds can hold, so parsing succeeds
// with the nearest limit.
TEST(Rfc3339, SaturatesBeyondRepresentableRange) {
  auto late = parseRfc3339("9999-12-31T23:59:59.999999999Z");
  ASSERT_TRUE(late);
  EXPECT_EQ(*late, Instant::max());
  auto early = parseRfc3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(early);
  EXPECT_EQ(*early, Instant::min());
}

TEST(Rfc3339, NanosecondsCarryIntoSecondsWithoutOverflow) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(instantOf(kMax, 1'500'000'000), Instant::max());
  EXPECT_EQ(instantOf(kMin, -1), Instant::min());
  // The seconds are already at their maximum and cannot take the carry, so only the remaining
  // 500000000 nanoseconds show.
  EXPECT_EQ(formatRfc3339Utc(kMax, 1'500'000'000), formatRfc3339Utc(kMax, 500'000'000));
  // Likewise at the lower end: -1 turns into 999999999 while the seconds stay at the minimum.
  EXPECT_EQ(formatRfc3339Utc(kMin, -1), formatRfc3339Utc(kMin, 999'999'999));
  EXPECT_EQ(formatRfc3339Utc(0, 1'500'000'000), "1970-01-01T00:00:01.5Z");
}

// Each row breaks one rule, among them a lower-case "z", an offset without a colon, ten fractional
// digits and a sign in place of a year digit.
TEST(Rfc3339, RejectsMalformedText) {
  const char* cases[] = {
      "",
      "xyz",
      "2024-02-29",
      "2024-02-29 12:34:56Z",
      "2024-02-29T12:34:56",
      "2024-02-29T12:34:56z",
      "2024-02-29T12:34:56.Z",
      "2024-02-29T12:34:56.1234567890Z",
      "2024-02-29T12:34:56+0200",
      "2024-02-29T12:34:56+24:00",
      "2024-02-29T12:34:56Zextra",
      "2023-02-29T12:34:56Z",
      "2024-13-01T00:00:00Z",
      "2024-00-01T00:00:00Z",
      "2024-01-00T00:00:00Z",
      "2024-01-01T24:00:00Z",
      "2024-01-01T00:60:00Z",
      "2024-01-01T00:00:60Z",
      "+024-01-01T00:00:00Z",
  };
  for (const char* text : cases) {
    auto t = parseRfc3339(text);
    ASSERT_FALSE(t) << text;
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // reason open.
    EXPECT_EQ(t.error().text().rfind("parsing time \"" + std::string(text) + "\" as RFC 3339: ", 0), 0u)
        << t.error().text();
  }
}

TEST(Rfc3339, FormatsUtcWithTrimmedFraction) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {500'000'000, "1970-01-01T00:00:00.5Z"},
      {1, "1970-01-01T00:00:00.000000001Z"},
      {123'456'780, "1970-01-01T00:00:00.12345678Z"},
      {1'709'210'096'000'000'000, "2024-02-29T12:34:56Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
  };
  for (const auto& [nanos, text] : cases) {
    Instant t{nanoseconds(nanos)};
    EXPECT_EQ(formatRfc3339Utc(t), text);
    // Parsing the formatted text must give back the same nanosecond, including the one before
    // 1970.
    auto back = parseRfc3339(formatRfc3339Utc(t));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, t);
  }
}

}  // namespace
}  // namespace ombrix
