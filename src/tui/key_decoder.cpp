/*
 * Splits a terminal byte stream into key presses. Feed appends to a buffer and decode walks it,
 * sending Escape to the sequence parsers and other bytes to plain. Each parser returns a Step with
 * the bytes it used and perhaps a key; zero used bytes stop the walk and leave the rest for the
 * next call. Flush runs the same walk with final set, which makes the parsers settle unfinished
 * input instead of waiting.
 */
#include "tui/key_decoder.h"

#include <charconv>
#include <optional>

#include "tui/utf8.h"

namespace ombrix::tui {
namespace {

// Used bytes without a key mean input that is recognised or malformed, and dropped.
struct Step {
  std::size_t used = 0;  // 0: more bytes needed
  std::optional<KeyMsg> key;
};

KeyMsg named(KeyType t) {
  KeyMsg k;
  k.Type = t;
  return k;
}

KeyMsg ctrl(char c) {
  KeyMsg k;
  k.Type = KeyType::Ctrl;
  k.Runes = std::u32string(1, static_cast<char32_t>(c));
  return k;
}

// xterm modifier parameter: 1 + (shift 1, alt 2, ctrl 4).
void applyModifier(KeyMsg& k, int mod) {
  if (mod < 2) return;
  // 5 gives bits 4, which is Ctrl; 2 gives 1, Shift; 3 gives 2, Alt.
  int bits = mod - 1;
  k.ShiftMod = bits & 1;
  k.Alt = bits & 2;
  k.CtrlMod = bits & 4;
}

// "1;5" gives {1, 5}. An empty or unreadable part counts as 0, and the result has at least one
// element, so callers may read the first unchecked.
std::vector<int> params(std::string_view p) {
  std::vector<int> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t semi = p.find(';', start);
    std::string_view part = p.substr(start, semi == std::string_view::npos ? semi : semi - start);
    int v = 0;
    std::from_chars(part.data(), part.data() + part.size(), v);
    out.push_back(v);
    if (semi == std::string_view::npos) return out;
    start = semi + 1;
  }
}

// 'R' is left out because after a CSI it also ends cursor position reports; escape accepts it as
// F3 after ESC O only.
std::optional<KeyType> letterKey(char final) {
  switch (final) {
    case 'A': return KeyType::Up;
    case 'B': return KeyType::Down;
    case 'C': return KeyType::Right;
    case 'D': return KeyType::Left;
    case 'H': return KeyType::Home;
    case 'F': return KeyType::End;
    case 'P': return KeyType::F1;
    case 'Q': return KeyType::F2;
    case 'S': return KeyType::F4;
    default: return std::nullopt;
  }
}

std::optional<KeyType> tildeKey(int n) {
  switch (n) {
    case 1: case 7: return KeyType::Home;
    case 2: return KeyType::Insert;
    case 3: return KeyType::Delete;
    case 4: case 8: return KeyType::End;
    case 5: return KeyType::PgUp;
    case 6: return KeyType::PgDown;
    case 11: return KeyType::F1;
    case 12: return KeyType::F2;
    case 13: return KeyType::F3;
    case 14: return KeyType::F4;
    case 15: return KeyType::F5;
    case 17: return KeyType::F6;
    case 18: return KeyType::F7;
    case 19: return KeyType::F8;
    case 20: return KeyType::F9;
    case 21: return KeyType::F10;
    case 23: return KeyType::F11;
    case 24: return KeyType::F12;
    default: return std::nullopt;
  }
}

// One byte or UTF-8 character that is not an escape sequence.
Step plain(std::string_view s, std::size_t i, bool final) {
  auto c = static_cast<unsigned char>(s[i]);
  switch (c) {
    case '\r': return {1, named(KeyType::Enter)};
    case '\t': return {1, named(KeyType::Tab)};
    case 0x7F: case 0x08: return {1, named(KeyType::Backspace)};
    case 0x1B: return {1, named(KeyType::Esc)};
    case 0x00: return {1, ctrl('@')};
    case 0x1C: return {1, ctrl('\\')};
    case 0x1D: return {1, ctrl(']')};
    case 0x1E: return {1, ctrl('^')};
    case 0x1F: return {1, ctrl('_')};
    default: break;
  }
  // Control bytes count from 'a': 0x03 gives 'a' + 3 - 1 = 'c'. Enter, Tab and Backspace must be
  // handled above, or they would come out as ctrl+m, ctrl+i and ctrl+h.
  if (c < 0x20) return {1, ctrl(static_cast<char>('a' + c - 1))};
  if (!final && EndsInPartialRune(s.substr(i))) return {0, std::nullopt};
  std::size_t j = i;
  char32_t r = DecodeRune(s, j);
  // The length tells a bad byte from a genuine U+FFFD, which takes three bytes in UTF-8.
  if (r == kReplacementRune && j - i == 1) return {1, std::nullopt};  // stray byte
  KeyMsg k;
  k.Runes = std::u32string(1, r);
  return {j - i, k};
}

// Parameter and intermediate bytes (0x20 to 0x3F) run up to a final byte (0x40 to 0x7E). A byte
// outside both ranges is not consumed, so in ESC [ 1 0x03 the first three bytes go and Ctrl+C is
// still decoded.
Step csi(std::string_view s, std::size_t i, bool final) {
  std::size_t j = i + 2;
  while (j < s.size()) {
    auto c = static_cast<unsigned char>(s[j]);
    if (c >= 0x40 && c <= 0x7E) break;
    if (c < 0x20 || c > 0x3F) return {j - i, std::nullopt};  // malformed: drop what came
    ++j;
  }
  if (j >= s.size()) return {final ? s.size() - i : 0, std::nullopt};
  char fin = s[j];
  std::string_view p = s.substr(i + 2, j - i - 2);
  std::size_t used = j + 1 - i;
  if (fin == 'Z' && p.empty()) return {used, named(KeyType::ShiftTab)};
  auto ps = params(p);
  if (fin == '~') {
    auto t = tildeKey(ps[0]);
    if (!t) return {used, std::nullopt};
    KeyMsg k = named(*t);
    if (ps.size() > 1) applyModifier(k, ps[1]);
    return {used, k};
  }
  // A letter counts as a key either bare or with exactly "1;modifier": ESC [ C is right, and ESC [
  // 1;5 C is ctrl+right.
  auto t = letterKey(fin);
  // Anything else (reports, focus, mouse) is not a key.
  if (!t || (!p.empty() && (ps.size() != 2 || ps[0] != 1))) return {used, std::nullopt};
  KeyMsg k = named(*t);
  if (ps.size() == 2) applyModifier(k, ps[1]);
  return {used, k};
}

// OSC, DCS and the like: skipped up to BEL or ST.
Step stringSequence(std::string_view s, std::size_t i, bool final) {
  for (std::size_t j = i + 2; j < s.size(); ++j) {
    if (s[j] == '\x07') return {j + 1 - i, std::nullopt};
    if (s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\') return {j + 2 - i, std::nullopt};
  }
  // An unfinished string stays buffered and is scanned again from its start on the next Feed;
  // Flush drops it.
  return {final ? s.size() - i : 0, std::nullopt};
}

Step escape(std::string_view s, std::size_t i, bool final) {
  // A lone Escape may be the start of a sequence, so it becomes the Esc key only on Flush.
  if (i + 1 >= s.size()) return final ? Step{1, named(KeyType::Esc)} : Step{0, std::nullopt};
  char next = s[i + 1];
  switch (next) {
    case '[': return csi(s, i, final);
    case ']': case 'P': case '_': case '^': return stringSequence(s, i, final);
    case 'O': {
      if (i + 2 >= s.size()) return final ? Step{2, std::nullopt} : Step{0, std::nullopt};
      auto t = letterKey(s[i + 2]);
      if (!t && s[i + 2] == 'R') t = KeyType::F3;
      if (t) return {3, named(*t)};
      return {3, std::nullopt};
    }
    case '\x1b': return {1, named(KeyType::Esc)};
    default: break;
  }
  // Escape before a key: that key with Alt.
  Step inner = plain(s, i + 1, final);
  // Zero must be passed on as it is; adding 1 would consume the Escape and lose the Alt.
  if (inner.used == 0) return inner;
  if (inner.key) inner.key->Alt = true;
  inner.used += 1;
  return inner;
}

}  // namespace

std::vector<KeyMsg> KeyDecoder::Feed(std::string_view bytes) {
  buffer_.append(bytes);
  return decode(false);
}

std::vector<KeyMsg> KeyDecoder::Flush() { return decode(true); }

std::vector<KeyMsg> KeyDecoder::decode(bool final) {
  std::vector<KeyMsg> keys;
  std::string_view s = buffer_;
  std::size_t i = 0;
  while (i < s.size()) {
    Step step = s[i] == '\x1b' ? escape(s, i, final) : plain(s, i, final);
    if (step.used == 0) break;
    if (step.key) keys.push_back(std::move(*step.key));
    i += step.used;
  }
  // The view points into the buffer, so consumed bytes are erased only after the loop.
  buffer_.erase(0, i);
  return keys;
}

}  // namespace ombrix::tui
