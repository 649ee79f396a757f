#pragma once
// Word wrapping to a cell width; words longer than a line are broken.
#include <string>
#include <string_view>

namespace ombrix::tui {

// Wraps every line of text at width cells (width < 1 leaves text as it is). Breaks at
// spaces, dropping the spaces at the break; escape sequences take no room.
std::string Wrap(std::string_view text, int width);

}  // namespace ombrix::tui
