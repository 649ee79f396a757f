#pragma once
// Small text helpers shared by this folder.
#include <string_view>

namespace ombrix::device {

// Leading and trailing ASCII white space removed.
inline std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace ombrix::device
