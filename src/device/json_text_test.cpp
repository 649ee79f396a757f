/*
 * Pins the exact output of the string escaper and the seconds formatter with input and output
 * tables. The text is signed later, so the tests compare whole strings, down to the case of hex
 * digits and the width of exponents.
 */
#include "device/json_text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ombrix::device {
namespace {

std::string jsonString(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

// The control character case passes a length of 3, since the literal would otherwise end at its
// zero byte. 0x7f and valid multi-byte text pass through unescaped.
TEST(DeviceJsonText, Escapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain text 1.0", R"("plain text 1.0")"},
      {"<a> & b", R"("\u003ca\u003e \u0026 b")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.out) << c.in;
}

// One replacement per byte, not per sequence: the three surrogate bytes give three. In the last
// case the scan resumes right after the bad byte, so < is still escaped.
TEST(DeviceJsonText, InvalidUtf8BecomesReplacementPerByte) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xc3", R"("\ufffd")"},                            // truncated
      {"\xe2\x82", R"("\ufffd\ufffd")"},                  // truncated three-byte sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                  // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},        // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\x80<", R"("\ufffd\u003c")"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.out) << c.out;
}

// Covers both edges of the plain range: 0.0001 stays plain while 0.00005 becomes 5e-05, and
// 999999.5 stays plain while 1000000 becomes 1e+06.
TEST(DeviceJsonText, SecondsShortestWithPlainOrExponent) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {86400.25, "86400.25"},
      {999999.5, "999999.5"},
      {1000000, "1e+06"},
      {1500000, "1.5e+06"},
      {123456789.123, "1.23456789123e+08"},
      {0.0001, "0.0001"},
      {0.00005, "5e-05"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.5, "1.5"},
      {42, "42"},
      {0, "0"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {3.0000000001, "3.0000000001"},
      {-2.5, "-2.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatSeconds(c.in), c.out) << c.out;
}

TEST(DeviceJsonText, SecondsReadBack) {
  for (double v : {1234.567890123, 987654.3210987654, 0.000123456789, 31536000.000000001}) {
    // Exact equality is intended, as shortest output must parse back to the same double.
    EXPECT_EQ(std::stod(formatSeconds(v)), v);
  }
}

}  // namespace
}  // namespace ombrix::device
