#pragma once
// Key presses as the models see them.
#include <string>

namespace ombrix::tui {

enum class KeyType {
  Runes,  // printable text (space included)
  Ctrl,   // Ctrl with a letter or symbol, held in Runes ("c" for Ctrl+C)
  Enter,
  Backspace,
  Tab,
  ShiftTab,
  Esc,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PgUp,
  PgDown,
  Insert,
  Delete,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
};

struct KeyMsg {
  KeyType Type = KeyType::Runes;
  std::u32string Runes;
  bool Alt = false;
  bool CtrlMod = false;   // Ctrl held with a named key (ctrl+up)
  bool ShiftMod = false;  // Shift held with a named key (shift+up)

  // The name bindings match: "enter", "backspace", "esc", "up", "ctrl+c", "alt+x", "q", " ".
  std::string String() const;
  friend bool operator==(const KeyMsg&, const KeyMsg&) = default;
};

// A key press built from its name as String() gives it (for tests and synthetic input).
KeyMsg KeyFromString(const std::string& name);

}  // namespace ombrix::tui
