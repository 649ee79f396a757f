/*
 * Decides whether a key press triggers a binding by comparing the key's text name with the
 * binding's keys; disabled bindings never match.
 */
#include "tui/binding.h"

#include <algorithm>

namespace ombrix::tui {

bool Matches(const KeyMsg& key, const Binding& b) {
  if (!b.Enabled()) return false;
  std::string name = key.String();
  return std::find(b.Keys().begin(), b.Keys().end(), name) != b.Keys().end();
}

bool Matches(const Msg& msg, const Binding& b) {
  const auto* key = msg.As<KeyMsg>();
  return key && Matches(*key, b);
}

}  // namespace ombrix::tui
