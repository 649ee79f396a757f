#pragma once
// A one-line text field: prompt, placeholder, value, a blinking cursor, focus.
#include <string>

#include "tui/msg.h"
#include "tui/style.h"

namespace ombrix::tui {

struct CursorBlinkMsg {
  int ID = 0;
  int Tag = 0;
};
struct InitialBlinkMsg {};

// Starts cursor blinking in whichever focused input receives it.
Msg Blink();

class TextInput {
 public:
  TextInput();

  std::string Prompt = "> ";
  std::string Placeholder;
  tui::Style PromptStyle;
  tui::Style TextStyle;
  tui::Style PlaceholderStyle;
  tui::Style CursorStyle;
  int CharLimit = 0;  // 0: no limit, in characters
  int Width = 0;      // 0: no limit; otherwise the value scrolls within this many cells
  std::chrono::milliseconds BlinkInterval{530};

  void SetValue(const std::string& value);  // the cursor moves to the end
  std::string Value() const;
  int Position() const { return pos_; }
  void SetCursor(int pos);
  void CursorStart() { SetCursor(0); }
  void CursorEnd();

  // Focus shows the cursor and starts it blinking; only a focused input takes keys.
  Cmd Focus();
  void Blur();
  bool Focused() const { return focus_; }
  // Empties the value; the cursor goes to the start.
  void Reset();

  Cmd Update(const Msg& msg);
  std::string View() const;

 private:
  Cmd blinkCmd();
  void insert(const std::u32string& runes);
  void deleteBefore(int n);
  void wordLeft();
  void wordRight();
  void fitOffset();

  std::u32string value_;
  int pos_ = 0;
  int offset_ = 0;  // first shown character when Width scrolls
  bool focus_ = false;
  bool cursorShown_ = true;
  int id_;
  int blinkTag_ = 0;
};

}  // namespace ombrix::tui
