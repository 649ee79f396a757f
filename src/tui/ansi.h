#pragma once
// Escape sequences inside rendered text: recognised, skipped for widths, kept when cutting.
#include <cstddef>
#include <string>
#include <string_view>

namespace ombrix::tui {

// Bytes of the escape sequence (CSI, OSC, DCS or a two-byte ESC form) starting at s[i],
// or 0 when none starts there. A sequence cut off at the end counts to the end.
std::size_t EscapeLength(std::string_view s, std::size_t i);
std::string StripAnsi(std::string_view s);
// Keeps at most width cells of one line; when cut, tail (counted in width) ends it.
// Escape sequences after the cut are kept so that resets still apply.
std::string Truncate(std::string_view line, int width, std::string_view tail = "");

}  // namespace ombrix::tui
