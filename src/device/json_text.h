#pragma once
// The exact text forms of the device facts document: JSON strings and seconds.
#include <string>
#include <string_view>

namespace ombrix::device {

// Appends `s` as a JSON string: <, > and & as \u003c \u003e \u0026, U+2028/U+2029
// escaped, control characters escaped, each byte of invalid UTF-8 as \ufffd.
void appendJsonString(std::string& out, std::string_view s);

// Shortest text that reads back to `v`: plain from 0.0001 up to below 1000000,
// otherwise exponent form with sign and at least two digits (1.5e+06).
std::string formatSeconds(double v);

}  // namespace ombrix::device
