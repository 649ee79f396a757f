/*
 * Wraps text in a colour code and a full reset, so text printed afterwards is not coloured.
 */
#pragma once
// Coloured terminal text.
#include <string>
#include <string_view>

namespace ombrix::cli {

inline std::string green(std::string_view text) { return "\x1b[32m" + std::string(text) + "\x1b[0m"; }
inline std::string red(std::string_view text) { return "\x1b[31m" + std::string(text) + "\x1b[0m"; }

}  // namespace ombrix::cli
