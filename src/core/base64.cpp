/*
 * Converts between bytes and padded standard base64, three bytes to four characters. The decoder
 * skips line breaks, requires the padding and refuses data after it; bad input yields an error
 * with an offset and no partial output. The blame argument changes only the offset reported, not
 * which texts are accepted.
 */
#include "core/base64.h"

namespace ombrix {
namespace {

// A character's position is its six-bit value, so the order must match sextet.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::unexpected<Error> illegalAt(std::size_t pos) {
  return fail("illegal base64 data at input byte " + std::to_string(pos));
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" gives the values 19, 22, 5 and 46, hence "TWFu". The casts keep bytes from 0x80 up
    // from being sign-extended over their neighbours.
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t left = bytes.size() - i;
  if (left > 0) {
    // Missing bytes count as zero bits: "M" becomes "TQ==" and "Ma" becomes "TWE=".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> base64Decode(std::string_view text, Base64Blame blame) {
  // Group by group, as Go's decoder walks it, so the offsets in the texts match.
  const bool group = blame == Base64Blame::Group;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::size_t si = 0;
  auto skipNewlines = [&] {
    while (si < text.size() && (text[si] == '\n' || text[si] == '\r')) ++si;
  };
  while (si < text.size()) {
    int q[4] = {0, 0, 0, 0};
    int len = 4;
    bool last = false;
    for (int j = 0; j < 4; ++j) {
      if (si == text.size()) {
        // Only line breaks followed the last full group, so the text ended properly.
        if (j == 0) return out;
        // For "TWF" this reports 0, the group's start, or 3, the end of the text.
        return illegalAt(group ? si - static_cast<std::size_t>(j) : text.size());
      }
      char in = text[si++];
      if (int v = sextet(in); v >= 0) {
        q[j] = v;
        continue;
      }
      if (in == '\n' || in == '\r') {
        // Cancels the loop's increment, so a line break does not use up a place in the group.
        --j;
        continue;
      }
      // Padding needs two characters before it, since one carries only six bits, less than a byte.
      if (in != '=' || j < 2) return illegalAt(si - 1);
      if (j == 2) {
        skipNewlines();
        if (si == text.size()) return illegalAt(text.size());
        // In "TQ=x" the blame falls on the "=" at 2 or on the "x" at 3.
        if (text[si] != '=') return illegalAt(group ? si - 1 : si);
        ++si;
      }
      skipNewlines();
      if (si < text.size()) return illegalAt(si);
      // Two characters yield one byte and three yield two; the unfilled places in q stay zero.
      len = j;
      last = true;
      break;
    }
    unsigned v = (static_cast<unsigned>(q[0]) << 18) | (static_cast<unsigned>(q[1]) << 12) |
                 (static_cast<unsigned>(q[2]) << 6) | static_cast<unsigned>(q[3]);
    out += static_cast<char>((v >> 16) & 0xff);
    if (len > 2) out += static_cast<char>((v >> 8) & 0xff);
    if (len > 3) out += static_cast<char>(v & 0xff);
    if (last) break;
  }
  return out;
}

}  // namespace ombrix
