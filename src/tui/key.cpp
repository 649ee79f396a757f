/*
 * Converts key presses to the names that bindings use, and back. Both directions share one table
 * for the named keys; text and Ctrl with a character are handled apart, since their names come
 * from Runes. Prefixes are written and read in the order alt, ctrl, shift.
 */
#include "tui/key.h"

#include <array>
#include <string_view>
#include <utility>

#include "tui/utf8.h"

namespace ombrix::tui {
namespace {

// The size must follow the entries: one too few would leave an entry with an empty name.
constexpr std::array<std::pair<KeyType, std::string_view>, 27> kNames{{
    {KeyType::Enter, "enter"},   {KeyType::Backspace, "backspace"}, {KeyType::Tab, "tab"},
    {KeyType::ShiftTab, "shift+tab"}, {KeyType::Esc, "esc"},        {KeyType::Up, "up"},
    {KeyType::Down, "down"},     {KeyType::Left, "left"},           {KeyType::Right, "right"},
    {KeyType::Home, "home"},     {KeyType::End, "end"},             {KeyType::PgUp, "pgup"},
    {KeyType::PgDown, "pgdown"}, {KeyType::Insert, "insert"},       {KeyType::Delete, "delete"},
    {KeyType::F1, "f1"},         {KeyType::F2, "f2"},               {KeyType::F3, "f3"},
    {KeyType::F4, "f4"},         {KeyType::F5, "f5"},               {KeyType::F6, "f6"},
    {KeyType::F7, "f7"},         {KeyType::F8, "f8"},               {KeyType::F9, "f9"},
    {KeyType::F10, "f10"},       {KeyType::F11, "f11"},             {KeyType::F12, "f12"},
}};

}  // namespace

std::string KeyMsg::String() const {
  std::string s = Alt ? "alt+" : "";
  if (Type == KeyType::Runes) return s + FromRunes(Runes);
  if (Type == KeyType::Ctrl) return s + "ctrl+" + FromRunes(Runes);
  if (CtrlMod) s += "ctrl+";
  if (ShiftMod) s += "shift+";
  for (const auto& [type, name] : kNames) {
    if (type == Type) return s + std::string(name);
  }
  return s;
}

KeyMsg KeyFromString(const std::string& name) {
  KeyMsg k;
  std::string_view rest = name;
  // A prefix is removed only when something follows it, so a bare "alt+" stays literal text.
  auto strip = [&rest](std::string_view prefix) {
    if (rest.size() > prefix.size() && rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      return true;
    }
    return false;
  };
  k.Alt = strip("alt+");
  // Whole names are tried before ctrl and shift are removed, so "shift+tab" becomes ShiftTab and
  // not Tab with ShiftMod.
  for (const auto& [type, n] : kNames) {
    if (rest == n) {
      k.Type = type;
      return k;
    }
  }
  bool ctrl = strip("ctrl+");
  bool shift = strip("shift+");
  for (const auto& [type, n] : kNames) {
    if (rest == n) {
      k.Type = type;
      k.CtrlMod = ctrl;
      k.ShiftMod = shift;
      return k;
    }
  }
  // What is left is no named key: "ctrl+c" becomes Ctrl with "c", and "q" becomes Runes.
  k.Type = ctrl ? KeyType::Ctrl : KeyType::Runes;
  k.Runes = ToRunes(rest);
  return k;
}

}  // namespace ombrix::tui
