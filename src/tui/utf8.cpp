/*
 * Converts between UTF-8 bytes and 32-bit code points. RuneLength reads a sequence's length from
 * its first byte, and both DecodeRune and EndsInPartialRune build on it. ToRunes repeats
 * DecodeRune, which advances by at least one byte per call, so the loop ends even on malformed
 * input. Converting back does not restore bad bytes, because each has become U+FFFD.
 */
#include "tui/utf8.h"

namespace ombrix::tui {

std::size_t RuneLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// The caller must keep i below s.size(), since the lead byte is read before any bounds check.
char32_t DecodeRune(std::string_view s, std::size_t& i) {
  auto lead = static_cast<unsigned char>(s[i]);
  std::size_t n = RuneLength(lead);
  if (n == 1) {
    ++i;
    return lead < 0x80 ? lead : kReplacementRune;
  }
  if (i + n > s.size()) {
    ++i;
    return kReplacementRune;
  }
  // The mask keeps the lead's payload bits: for n = 3 it is 0x0F, so E6 97 A5 starts at 6, grows
  // to 0x197 and ends as 0x65E5.
  char32_t r = lead & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return kReplacementRune;
    }
    r = (r << 6) | (c & 0x3F);
  }
  // Overlong forms, surrogates and values past the last plane are not text.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[n] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    ++i;
    return kReplacementRune;
  }
  i += n;
  return r;
}

bool EndsInPartialRune(std::string_view s) {
  // Look back at most three bytes for a lead whose sequence runs past the end.
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    auto c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    // With a tail of E6 97 the lead turns up at back = 2, and its length of 3 means one byte is
    // still due.
    return RuneLength(c) > back;
  }
  return false;
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::u32string ToRunes(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) out.push_back(DecodeRune(s, i));
  return out;
}

std::string FromRunes(std::u32string_view runes) {
  std::string out;
  for (char32_t r : runes) AppendRune(out, r);
  return out;
}

}  // namespace ombrix::tui
