#pragma once
// The browser's own keys, beside the list's navigation and filter keys.
#include <vector>

#include "tui/binding.h"

namespace ombrix::tui::browser {

struct KeyMap {
  tui::Binding Connect;
  tui::Binding Disconnect;

  std::vector<tui::Binding> ShortHelp() const { return {Connect, Disconnect}; }
  std::vector<std::vector<tui::Binding>> FullHelp() const { return {{Connect, Disconnect}}; }
};

KeyMap NewKeyMap();

}  // namespace ombrix::tui::browser
