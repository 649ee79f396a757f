/*
 * Decodes Base64 text four characters at a time, each group giving up to three bytes. Line breaks
 * are dropped first, and a parallel list of offsets lets errors name positions in the original
 * input. The first error ends decoding and no partial output is returned. Empty input gives an
 * empty string.
 */
#include "cli/base64_decode.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ombrix::cli {
namespace {

// -1 marks bytes outside the alphabet, '=' included, so a pad in the first two places of a group
// is refused.
constexpr std::array<int, 256> kValues = [] {
  std::array<int, 256> v{};
  v.fill(-1);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(alphabet[i])] = i;
  return v;
}();

std::unexpected<Error> illegalAt(std::size_t offset) {
  return fail("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

Result<std::string> base64Decode(std::string_view text) {
  // Characters with their offsets in the input, line breaks dropped.
  std::string chars;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') continue;
    chars.push_back(text[i]);
    at.push_back(i);
  }
  std::string out;
  out.reserve(chars.size() / 4 * 3);
  for (std::size_t q = 0; q < chars.size(); q += 4) {
    std::uint32_t bits = 0;
    int pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      if (q + k == chars.size()) return illegalAt(text.size());  // cut short
      unsigned char c = static_cast<unsigned char>(chars[q + k]);
      if (c == '=' && k >= 2) {
        ++pad;
        // Keeps the earlier bits in place: "TWE=" gives 0x4D6100, and with one pad only "Ma" is
        // written.
        bits <<= 6;
        continue;
      }
      // Data after a pad, or a character outside the alphabet.
      if (pad > 0 || kValues[c] < 0) return illegalAt(at[q + k]);
      bits = (bits << 6) | static_cast<std::uint32_t>(kValues[c]);
    }
    // Padding ends the text.
    if (pad > 0 && q + 4 != chars.size()) return illegalAt(at[q + 4]);
    out.push_back(static_cast<char>((bits >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((bits >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(bits & 0xff));
  }
  return out;
}

}  // namespace ombrix::cli
