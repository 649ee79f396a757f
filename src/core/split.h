#pragma once
// Splitting text at a separator, as typed: "" gives one empty piece, and two separators in a
// row an empty piece between them.
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

inline std::vector<std::string> splitAt(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    auto at = text.find(separator, start);
    pieces.emplace_back(text.substr(start, at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

}  // namespace ombrix
