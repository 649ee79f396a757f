#pragma once
// Terminal cells taken by text: East Asian wide characters take two, combining and
// zero-width characters none. Escape sequences take none.
#include <string_view>

namespace ombrix::tui {

// 0 for combining, zero-width and control characters, 2 for wide ones, else 1.
int RuneWidth(char32_t r);
// Cells of one line; escape sequences are skipped.
int StringWidth(std::string_view line);

}  // namespace ombrix::tui
