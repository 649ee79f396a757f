/*
 * Writes the text forms used in the facts document. Strings are walked byte by byte: ASCII is
 * escaped or copied, well-formed UTF-8 sequences are copied whole, and each byte that starts no
 * valid sequence becomes one replacement escape before the scan resumes at the next byte. Numbers
 * are first printed in exponent form, whose exponent then decides the final layout.
 */
#include "device/json_text.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace ombrix::device {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when there is none.
size_t validSequence(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads the first byte unchecked, so `s` must not be empty; appendJsonString calls this with at
  // least one byte left.
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  // C0 and C1 are left out because they could encode just ASCII, in overlong form.
  if (c >= 0xC2 && c <= 0xDF) return s.size() >= 2 && continuation(b(1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (s.size() < 3) return 0;
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;  // no overlongs, no surrogates
    return b(1) >= lo && b(1) <= hi && continuation(b(2)) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (s.size() < 4) return 0;
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    return b(1) >= lo && b(1) <= hi && continuation(b(2)) && continuation(b(3)) ? 4 : 0;
  }
  return 0;
}

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Plain char may be signed, which would make bytes from 0x80 up compare as negative.
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&': appendUnicodeEscape(out, c); break;
        default:
          if (c < 0x20) appendUnicodeEscape(out, c); else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    size_t n = validSequence(s.substr(i));
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // Line and paragraph separators break JavaScript string literals.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      // The low bit of the last byte tells the two apart: A8 gives 2028 and A9 gives 2029.
      appendUnicodeEscape(out, 0x2028 | (static_cast<unsigned char>(s[i + 2]) & 1));
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

std::string formatSeconds(double v) {
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, sci.ptr);
  auto e = text.find('e');
  if (e == std::string_view::npos) return std::string(text);  // nan, inf
  // to_chars writes no terminator, so the exponent is copied into a string for atoi.
  int exp = std::atoi(std::string(text.substr(e + 1)).c_str());
  // 1500000 prints as 1.5e+06 and is returned as it is; 86400.25 has exponent 4 and goes on to the
  // plain form.
  if (exp < -4 || exp >= 6) return std::string(text);
  // This overwrites `buf`, so `text` must not be used after it.
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

}  // namespace ombrix::device
