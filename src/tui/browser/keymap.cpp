/*
 * Binds enter to connecting and backspace to disconnecting, in KeyMap's field order.
 */
#include "tui/browser/keymap.h"

namespace ombrix::tui::browser {

KeyMap NewKeyMap() {
  return {tui::Binding({"enter"}, "enter", "connect"), tui::Binding({"backspace"}, "backspace", "disconnect")};
}

}  // namespace ombrix::tui::browser
