#pragma once
// Key bindings: the keys that trigger an action and how help shows them.
#include <string>
#include <vector>

#include "tui/key.h"
#include "tui/msg.h"

namespace ombrix::tui {

struct KeyHelp {
  std::string Key;
  std::string Desc;
};

class Binding {
 public:
  Binding() = default;
  Binding(std::vector<std::string> keys, std::string helpKey, std::string helpDesc)
      : keys_(std::move(keys)), help_{std::move(helpKey), std::move(helpDesc)} {}

  const std::vector<std::string>& Keys() const { return keys_; }
  const KeyHelp& Help() const { return help_; }
  void SetKeys(std::vector<std::string> keys) { keys_ = std::move(keys); }
  void SetHelp(std::string key, std::string desc) { help_ = {std::move(key), std::move(desc)}; }
  // A binding without keys is never enabled.
  bool Enabled() const { return !disabled_ && !keys_.empty(); }
  void SetEnabled(bool v) { disabled_ = !v; }

 private:
  std::vector<std::string> keys_;
  KeyHelp help_;
  bool disabled_ = false;
};

bool Matches(const KeyMsg& key, const Binding& b);
template <class... B>
bool Matches(const KeyMsg& key, const Binding& first, const B&... rest) {
  return Matches(key, first) || (Matches(key, rest) || ...);
}
// False for anything but a key press.
bool Matches(const Msg& msg, const Binding& b);

}  // namespace ombrix::tui
