#pragma once
// The help line (or, when asked, columns) built from key bindings.
#include <string>
#include <vector>

#include "tui/binding.h"
#include "tui/style.h"

namespace ombrix::tui {

// Whatever has keys to explain.
class HelpKeyMap {
 public:
  virtual ~HelpKeyMap() = default;
  virtual std::vector<Binding> ShortHelp() const = 0;
  virtual std::vector<std::vector<Binding>> FullHelp() const = 0;
};

struct HelpStyles {
  Style ShortKey, ShortDesc, ShortSeparator, FullKey, FullDesc, FullSeparator, Ellipsis;
  static HelpStyles Default();
};

class Help {
 public:
  int Width = 0;  // 0: no limit
  bool ShowAll = false;
  std::string ShortSeparator = " • ";
  std::string FullSeparator = "    ";
  std::string Ellipsis = "…";
  HelpStyles Styles = HelpStyles::Default();

  std::string View(const HelpKeyMap& keys) const;
  // One line of the enabled bindings; what does not fit the width becomes the ellipsis.
  std::string ShortHelpView(const std::vector<Binding>& bindings) const;
  // A column (keys, then descriptions) per group of enabled bindings.
  std::string FullHelpView(const std::vector<std::vector<Binding>>& groups) const;
};

}  // namespace ombrix::tui
