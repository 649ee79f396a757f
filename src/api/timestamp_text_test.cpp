/*
 * Checks the text and instant conversions at their edges: the epoch, a time before it, fraction
 * trimming, carried nanoseconds and saturation.
 */
#include "api/timestamp_text.h"

#include <gtest/gtest.h>

namespace ombrix::api {
namespace {

TEST(ApiTimestampText, Rfc3339Utc) {
  struct Case {
    int64_t seconds;
    int32_t nanos;
    const char* want;
  };
  for (auto c : std::vector<Case>{
           {0, 0, "1970-01-01T00:00:00Z"},
           {1718445600, 0, "2024-06-15T10:00:00Z"},
           {1718445600, 500000000, "2024-06-15T10:00:00.5Z"},
           {1718445600, 123456789, "2024-06-15T10:00:00.123456789Z"},
           {1718445600, 1000, "2024-06-15T10:00:00.000001Z"},
           {-1, 0, "1969-12-31T23:59:59Z"},
           {951782400, 0, "2000-02-29T00:00:00Z"},
           {253402300799, 999999999, "9999-12-31T23:59:59.999999999Z"},
           {0, 1500000000, "1970-01-01T00:00:01.5Z"},  // out-of-range nanos carry over
       }) {
    // The streamed pair identifies the failing row, since all rows share this one expectation.
    EXPECT_EQ(formatTimestamp(c.seconds, c.nanos), c.want) << c.seconds << "/" << c.nanos;
  }
}

TEST(ApiTimestampText, Instant) {
  EXPECT_EQ(timestampInstant(2, 5).time_since_epoch().count(), 2'000'000'005);
  // 253402300799 seconds is about 2.5e20 nanoseconds, past the 64-bit limit of about 9.2e18, so
  // the result clamps to the maximum.
  EXPECT_EQ(timestampInstant(253402300799, 0), std::chrono::sys_time<std::chrono::nanoseconds>::max());
}

}  // namespace
}  // namespace ombrix::api
