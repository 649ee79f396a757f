#pragma once
// UTF-8 in and out; invalid bytes never stop a decode.
#include <cstddef>
#include <string>
#include <string_view>

namespace ombrix::tui {

inline constexpr char32_t kReplacementRune = 0xFFFD;

// Decodes the code point at s[i] and advances i past it. An invalid or cut-off byte
// sequence yields U+FFFD and advances one byte.
char32_t DecodeRune(std::string_view s, std::size_t& i);
// Bytes in the sequence that starts with lead (1 to 4; 1 for invalid leads).
std::size_t RuneLength(unsigned char lead);
// True when s ends in the middle of a multi-byte sequence.
bool EndsInPartialRune(std::string_view s);
void AppendRune(std::string& out, char32_t r);
std::u32string ToRunes(std::string_view s);
std::string FromRunes(std::u32string_view runes);

}  // namespace ombrix::tui
