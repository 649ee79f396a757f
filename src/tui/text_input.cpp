/*
 * A one-line text field that edits its value on key messages and draws it with a blinking cursor.
 * The value is held as code points, with pos_ as the cursor's index into it and offset_ as the
 * first one shown. Update changes the value and the cursor, then calls fitOffset to keep the
 * cursor inside the window that View draws. Blinking is a chain of timed messages in which each
 * one accepted schedules the next; id and tag tell current messages from stale ones.
 */
#include "tui/text_input.h"

#include <algorithm>
#include <atomic>

#include "tui/key.h"
#include "tui/utf8.h"
#include "tui/width.h"

namespace ombrix::tui {
namespace {

// Atomic, so fields created on different threads still get different ids.
std::atomic<int> gNextId{1};

bool isSpace(char32_t r) { return r == U' ' || r == U'\t'; }

int runesWidth(std::u32string_view r) {
  int w = 0;
  for (char32_t c : r) w += RuneWidth(c);
  return w;
}

}  // namespace

Msg Blink() { return InitialBlinkMsg{}; }

TextInput::TextInput() : id_(gNextId++) {
  PlaceholderStyle = tui::Style().Foreground("#808080");
  CursorStyle = tui::Style().Reverse(true);
}

// Line breaks are dropped, the limit counts code points rather than bytes, and the cursor ends up
// after the last one.
void TextInput::SetValue(const std::string& value) {
  std::u32string runes;
  for (char32_t r : ToRunes(value)) {
    if (r == U'\n' || r == U'\r') continue;
    runes.push_back(r);
  }
  if (CharLimit > 0 && static_cast<int>(runes.size()) > CharLimit) runes.resize(static_cast<std::size_t>(CharLimit));
  value_ = std::move(runes);
  pos_ = static_cast<int>(value_.size());
  fitOffset();
}

std::string TextInput::Value() const { return FromRunes(value_); }

void TextInput::SetCursor(int pos) {
  pos_ = std::clamp(pos, 0, static_cast<int>(value_.size()));
  fitOffset();
}

void TextInput::CursorEnd() { SetCursor(static_cast<int>(value_.size())); }

// The new tag ends any older blink chain, so focusing twice does not make the cursor blink twice
// as fast.
Cmd TextInput::Focus() {
  focus_ = true;
  cursorShown_ = true;
  return blinkCmd();
}

// A blink still pending is dropped by the focus check in Update, which ends the chain.
void TextInput::Blur() {
  focus_ = false;
  cursorShown_ = true;
}

void TextInput::Reset() {
  value_.clear();
  pos_ = 0;
  offset_ = 0;
}

Cmd TextInput::blinkCmd() {
  int tag = ++blinkTag_;
  // Captures the id and tag by value, so the callback does not need the field to be alive.
  return Tick(BlinkInterval, [id = id_, tag](Clock::time_point) -> Msg { return CursorBlinkMsg{id, tag}; });
}

void TextInput::insert(const std::u32string& runes) {
  std::u32string add;
  for (char32_t r : runes) {
    // Pasted line breaks and tabs are dropped as well, which keeps the value on one line.
    if (r < 0x20 || r == 0x7F) continue;
    // Takes as much as fits: with a limit of 5 and 4 already there, inserting "abc" adds only "a".
    if (CharLimit > 0 && static_cast<int>(value_.size() + add.size()) >= CharLimit) break;
    add.push_back(r);
  }
  value_.insert(static_cast<std::size_t>(pos_), add);
  pos_ += static_cast<int>(add.size());
}

void TextInput::deleteBefore(int n) {
  // Near the start fewer are removed; at position 0 nothing is.
  n = std::min(n, pos_);
  value_.erase(static_cast<std::size_t>(pos_ - n), static_cast<std::size_t>(n));
  pos_ -= n;
}

// Skips blanks first, then the word: in "ab cd " the cursor goes from 6 to 3.
void TextInput::wordLeft() {
  int p = pos_;
  while (p > 0 && isSpace(value_[static_cast<std::size_t>(p - 1)])) --p;
  while (p > 0 && !isSpace(value_[static_cast<std::size_t>(p - 1)])) --p;
  pos_ = p;
}

// The mirror of wordLeft, stopping after the word: in "ab cd" it goes from 2 to 5.
void TextInput::wordRight() {
  int n = static_cast<int>(value_.size());
  int p = pos_;
  while (p < n && isSpace(value_[static_cast<std::size_t>(p)])) ++p;
  while (p < n && !isSpace(value_[static_cast<std::size_t>(p)])) ++p;
  pos_ = p;
}

void TextInput::fitOffset() {
  if (Width <= 0) {
    offset_ = 0;
    return;
  }
  // A cursor left of the window pulls the window back to it. Past the right edge, the loop drops
  // characters from the left: with Width 5 and the cursor after 6 narrow ones, offset_ becomes 2,
  // leaving 4 cells and the cursor.
  offset_ = std::min(offset_, pos_);
  // The cursor cell itself needs room too.
  while (offset_ < pos_ &&
         runesWidth(std::u32string_view(value_).substr(static_cast<std::size_t>(offset_),
                                                       static_cast<std::size_t>(pos_ - offset_))) +
                 1 >
             Width)
    ++offset_;
}

Cmd TextInput::Update(const Msg& msg) {
  if (msg.Is<InitialBlinkMsg>()) return focus_ ? blinkCmd() : Cmd();
  if (const auto* b = msg.As<CursorBlinkMsg>()) {
    // Drops ticks of other fields, ticks replaced by a later schedule, and ticks that arrive after
    // Blur.
    if (b->ID != id_ || b->Tag != blinkTag_ || !focus_) return {};
    cursorShown_ = !cursorShown_;
    return blinkCmd();
  }
  const auto* k = msg.As<KeyMsg>();
  if (!k || !focus_) return {};
  int size = static_cast<int>(value_.size());
  std::string name = k->String();
  bool word = k->Alt || k->CtrlMod;
  switch (k->Type) {
    case KeyType::Backspace:
      if (k->Alt) {
        // wordLeft moves the cursor to the start of the word, so the part to erase runs from there
        // to the old position.
        int end = pos_;
        wordLeft();
        value_.erase(static_cast<std::size_t>(pos_), static_cast<std::size_t>(end - pos_));
      } else {
        deleteBefore(1);
      }
      break;
    case KeyType::Delete:
      if (pos_ < size) value_.erase(static_cast<std::size_t>(pos_), 1);
      break;
    case KeyType::Left:
      if (word) wordLeft();
      else if (pos_ > 0) --pos_;
      break;
    case KeyType::Right:
      if (word) wordRight();
      else if (pos_ < size) ++pos_;
      break;
    case KeyType::Home: pos_ = 0; break;
    case KeyType::End: pos_ = size; break;
    case KeyType::Ctrl:
      if (name == "ctrl+a") pos_ = 0;
      else if (name == "ctrl+e") pos_ = size;
      else if (name == "ctrl+b" && pos_ > 0) --pos_;
      else if (name == "ctrl+f" && pos_ < size) ++pos_;
      else if (name == "ctrl+d" && pos_ < size) value_.erase(static_cast<std::size_t>(pos_), 1);
      else if (name == "ctrl+u") deleteBefore(pos_);
      else if (name == "ctrl+k") value_.resize(static_cast<std::size_t>(pos_));
      else if (name == "ctrl+w") {
        int end = pos_;
        wordLeft();
        value_.erase(static_cast<std::size_t>(pos_), static_cast<std::size_t>(end - pos_));
      }
      break;
    case KeyType::Runes:
      // Alt combinations are commands or ignored, never inserted as text.
      if (k->Alt) {
        if (name == "alt+b") wordLeft();
        else if (name == "alt+f") wordRight();
        break;
      }
      insert(k->Runes);
      break;
    default: break;
  }
  // A key press shows the cursor at once. The cases above move pos_ directly, so the window is
  // fitted here for all of them.
  cursorShown_ = true;
  fitOffset();
  return {};
}

std::string TextInput::View() const {
  std::string out = PromptStyle.Render(Prompt);
  bool cursorOn = focus_ && cursorShown_;
  // The cursor sits on the placeholder's first character, which is therefore drawn apart from the
  // rest.
  if (value_.empty() && !Placeholder.empty()) {
    std::u32string p = ToRunes(Placeholder);
    std::string first = FromRunes(p.substr(0, 1));
    std::string rest = FromRunes(p.substr(1));
    out += cursorOn ? CursorStyle.Render(first) : PlaceholderStyle.Render(first);
    out += PlaceholderStyle.Render(rest);
    return out;
  }
  std::size_t from = static_cast<std::size_t>(offset_);
  std::size_t to = value_.size();
  if (Width > 0) {
    // Finds the end of the window by cells, so a wide character that would cross the edge is left
    // out.
    int used = 0;
    to = from;
    while (to < value_.size() && used + RuneWidth(value_[to]) <= Width) used += RuneWidth(value_[to++]);
  }
  auto pos = static_cast<std::size_t>(pos_);
  std::u32string_view v(value_);
  out += TextStyle.Render(FromRunes(v.substr(from, pos - from)));
  // After the last character there is nothing to highlight, so a space stands in for the cursor.
  std::string at = pos < value_.size() ? FromRunes(v.substr(pos, 1)) : " ";
  out += cursorOn ? CursorStyle.Render(at) : TextStyle.Render(at);
  if (pos < to) out += TextStyle.Render(FromRunes(v.substr(pos + 1, to - pos - 1)));
  if (Width > 0) {
    // Counts the cursor's extra cell at the end: "ab" with Width 5 shows 3 cells and gets 2
    // spaces.
    int shown = runesWidth(v.substr(from, to - from)) + (pos >= to ? 1 : 0);
    if (shown < Width) out += TextStyle.Render(std::string(static_cast<std::size_t>(Width - shown), ' '));
  }
  return out;
}

}  // namespace ombrix::tui
