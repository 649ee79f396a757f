/*
 * Checks accepted and refused duration texts from one table, with the expected value in
 * milliseconds.
 */
#include "cli/duration.h"

#include <gtest/gtest.h>

namespace ombrix::cli {
namespace {

TEST(Duration, ParsesTheCommandLineForms) {
  struct Case {
    const char* text;
    long long ms;  // -1: refused
  } cases[] = {
      {"10s", 10000},  {"0", 0},          {"1m30s", 90000}, {"1.5h", 5400000}, {"250ms", 250},
      {"2h45m", 9900000}, {"+5s", 5000},  {"0.001s", 1},    {"1500us", 1},     {"-0s", 0},
      {"", -1},        {"10", -1},        {"s", -1},        {"10x", -1},       {"1..5s", -1},
      {"-5s", -1},     {"ten seconds", -1},
  };
  for (auto& c : cases) {
    auto d = parseDuration(c.text);
    // A negative expectation marks a refusal, which works because parseDuration returns no
    // negative durations.
    if (c.ms < 0) {
      EXPECT_FALSE(d) << c.text;
    } else {
      ASSERT_TRUE(d) << c.text << ": " << d.error().text();
      // Truncation shows in "1500us", which yields 1.
      EXPECT_EQ(d->count(), c.ms) << c.text;
    }
  }
}

}  // namespace
}  // namespace ombrix::cli
