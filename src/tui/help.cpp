/*
 * Renders key bindings as one line or as side-by-side columns, skipping disabled ones. Both forms
 * add pieces from left to right while tracking the cells used, and stop at the first piece that
 * would pass the width. The ellipsis is added only if it fits too.
 */
#include "tui/help.h"

#include "tui/layout.h"
#include "tui/width.h"

namespace ombrix::tui {

HelpStyles HelpStyles::Default() {
  Style key = Style().Foreground(AdaptiveColor{"#909090", "#626262"});
  Style desc = Style().Foreground(AdaptiveColor{"#B2B2B2", "#4A4A4A"});
  Style sep = Style().Foreground(AdaptiveColor{"#DDDADA", "#3C3C3C"});
  return {.ShortKey = key, .ShortDesc = desc, .ShortSeparator = sep,
          .FullKey = key, .FullDesc = desc, .FullSeparator = sep, .Ellipsis = sep};
}

std::string Help::View(const HelpKeyMap& keys) const {
  return ShowAll ? FullHelpView(keys.FullHelp()) : ShortHelpView(keys.ShortHelp());
}

std::string Help::ShortHelpView(const std::vector<Binding>& bindings) const {
  std::string out;
  int used = 0;
  bool first = true;
  for (const auto& b : bindings) {
    if (!b.Enabled()) continue;
    // The separator is part of the item, so its cells count towards the limit. At Width 20, items
    // of 6 and 11 cells use 17; another 11 would make 28, so a 2-cell tail ends the line at 19.
    std::string sep = first ? "" : Styles.ShortSeparator.Render(ShortSeparator);
    std::string item = sep + Styles.ShortKey.Render(b.Help().Key) + " " + Styles.ShortDesc.Render(b.Help().Desc);
    int w = StringWidth(item);
    if (Width > 0 && used + w > Width) {
      std::string tail = " " + Styles.Ellipsis.Render(Ellipsis);
      if (used + StringWidth(tail) <= Width) out += tail;
      break;
    }
    out += item;
    used += w;
    first = false;
  }
  return out;
}

std::string Help::FullHelpView(const std::vector<std::vector<Binding>>& groups) const {
  std::vector<std::string> columns;
  int used = 0;
  for (const auto& group : groups) {
    // Both lists grow together, so each key stays on the same row as its description.
    std::vector<std::string> keys, descs;
    for (const auto& b : group) {
      if (!b.Enabled()) continue;
      keys.push_back(b.Help().Key);
      descs.push_back(b.Help().Desc);
    }
    // A group with nothing enabled takes no column and no separator.
    if (keys.empty()) continue;
    std::vector<std::string> parts;
    if (!columns.empty()) parts.push_back(Styles.FullSeparator.Render(FullSeparator));
    parts.push_back(Styles.FullKey.Render(JoinLines(keys)));
    parts.push_back(" ");
    parts.push_back(Styles.FullDesc.Render(JoinLines(descs)));
    std::string col = JoinHorizontal(Position::Top, parts);
    // The member Width hides the function of that name here, hence the qualified call.
    int w = tui::Width(col);
    if (this->Width > 0 && used + w > this->Width) {
      std::string tail = " " + Styles.Ellipsis.Render(Ellipsis);
      if (used + StringWidth(tail) <= this->Width) columns.push_back(tail);
      break;
    }
    columns.push_back(std::move(col));
    used += w;
  }
  return JoinHorizontal(Position::Top, columns);
}

}  // namespace ombrix::tui
