/*
 * Measures, removes or cuts around terminal escape sequences. EscapeLength is the shared scanner:
 * StripAnsi skips the bytes it reports, while Truncate copies them without counting any width.
 */
#include "tui/ansi.h"

#include "tui/utf8.h"
#include "tui/width.h"

namespace ombrix::tui {

std::size_t EscapeLength(std::string_view s, std::size_t i) {
  if (i >= s.size() || s[i] != '\x1b') return 0;
  if (i + 1 >= s.size()) return 1;
  char kind = s[i + 1];
  std::size_t j = i + 2;
  if (kind == '[') {
    while (j < s.size()) {
      auto c = static_cast<unsigned char>(s[j++]);
      // A byte from 0x40 to 0x7E ends a CSI sequence, so "\x1b[31m" runs to the 'm' and counts 5
      // bytes.
      if (c >= 0x40 && c <= 0x7E) break;
    }
    return j - i;
  }
  if (kind == ']' || kind == 'P' || kind == '_' || kind == '^') {
    // String sequences end with BEL or ESC backslash.
    while (j < s.size()) {
      if (s[j] == '\x07') return j + 1 - i;
      if (s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\') return j + 2 - i;
      ++j;
    }
    return j - i;
  }
  return 2;
}

std::string StripAnsi(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t n = EscapeLength(s, i)) {
      i += n;
      continue;
    }
    out.push_back(s[i++]);
  }
  return out;
}

std::string Truncate(std::string_view line, int width, std::string_view tail) {
  if (StringWidth(line) <= width) return std::string(line);
  int room = width - StringWidth(tail);
  bool withTail = room >= 0;
  // A tail wider than the whole line is left out, and the text gets the full width.
  if (!withTail) room = width;
  std::string out;
  int used = 0;
  bool cut = false;
  for (std::size_t i = 0; i < line.size();) {
    if (std::size_t n = EscapeLength(line, i)) {
      out.append(line.substr(i, n));
      i += n;
      continue;
    }
    std::size_t start = i;
    char32_t r = DecodeRune(line, i);
    int w = RuneWidth(r);
    // The loop runs on after the cut to pick up later escape sequences, but no further text is
    // added, even a narrower character that would fit. With width 4 and a one-cell tail, "abcdef"
    // keeps "abc" and then the tail.
    if (cut) continue;
    if (used + w > room) {
      cut = true;
      if (withTail) out.append(tail);
      continue;
    }
    used += w;
    out.append(line.substr(start, i - start));
  }
  return out;
}

}  // namespace ombrix::tui
