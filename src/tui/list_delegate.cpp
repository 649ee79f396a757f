/*
 * Turns one list item into styled text: a title cut to the list's width and, when enabled,
 * description lines under it. Render asks the list for the filter state, selection and match
 * positions on each call, so nothing about them is stored here. StyleRunes marks the matched
 * characters before the row's own style wraps the title. Update and the two help methods forward
 * to optional hooks and give an empty result when the hook is unset.
 */
#include "tui/list_delegate.h"

#include <algorithm>

#include "tui/ansi.h"
#include "tui/layout.h"
#include "tui/list.h"
#include "tui/utf8.h"

namespace ombrix::tui {

DefaultItemStyles DefaultItemStyles::Default() {
  DefaultItemStyles s;
  s.NormalTitle = Style().Foreground(AdaptiveColor{"#1A1A1A", "#DDDDDD"}).Padding(0, 0, 0, 2);
  s.NormalDesc = s.NormalTitle.Foreground(AdaptiveColor{"#8A8A8A", "#777777"});
  AdaptiveColor accent{"#5A56E0", "#7D79F6"};
  // The left border and one column of padding together equal the two padding columns of
  // NormalTitle, so text does not shift when a row becomes selected.
  s.SelectedTitle =
      Style().Border(NormalBorder(), false, false, false, true).BorderForeground(accent).Foreground(accent).Padding(0, 0, 0, 1);
  s.SelectedDesc = s.SelectedTitle.Foreground(AdaptiveColor{"#7E7AE8", "#5F5BC4"});
  s.DimmedTitle = Style().Foreground(AdaptiveColor{"#A0A0A0", "#6A6A6A"}).Padding(0, 0, 0, 2);
  s.DimmedDesc = s.DimmedTitle.Foreground(AdaptiveColor{"#C8C8C8", "#4A4A4A"});
  s.FilterMatch = Style().Underline(true);
  return s;
}

DefaultDelegate::DefaultDelegate() = default;

// Gathers neighbouring characters of the same kind and renders each run once. For "pg-staging"
// with positions 0 and 1 the runs are "pg" and "-staging". Positions past the end of the text are
// never reached.
std::string StyleRunes(const std::string& text, const std::vector<int>& positions, const Style& matched,
                       const Style& unmatched) {
  std::u32string runes = ToRunes(text);
  std::string out, group;
  bool groupMatched = false;
  auto flush = [&] {
    if (group.empty()) return;
    out += (groupMatched ? matched : unmatched).Render(group);
    group.clear();
  };
  for (std::size_t i = 0; i < runes.size(); ++i) {
    bool m = std::find(positions.begin(), positions.end(), static_cast<int>(i)) != positions.end();
    // The flush must come before groupMatched changes, because it picks the style of the finished
    // run from that flag.
    if (m != groupMatched) flush();
    groupMatched = m;
    AppendRune(group, runes[i]);
  }
  flush();
  return out;
}

std::string DefaultDelegate::Render(const List& list, int index, const Item& item) const {
  const auto* di = dynamic_cast<const DefaultItem*>(&item);
  if (!di || list.Width() <= 0) return {};
  // The result serves selected rows too, since their border and padding use the same width: a
  // 40-column list leaves 38 for text.
  int textWidth = list.Width() - Styles.NormalTitle.GetPaddingLeft() - Styles.NormalTitle.GetPaddingRight();
  std::string title = Truncate(di->Title(), textWidth, "…");
  std::string desc;
  if (ShowDescription) {
    auto lines = SplitLines(di->Description());
    std::vector<std::string> kept;
    // The title takes one line of the row, so a height of 2 keeps one description line.
    for (std::size_t i = 0; i < lines.size() && static_cast<int>(i) < Height() - 1; ++i)
      kept.push_back(Truncate(lines[i], textWidth, "…"));
    desc = JoinLines(kept);
  }

  FilterState fs = list.GetFilterState();
  bool selected = index == list.Index();
  bool emptyFilter = fs == FilterState::Filtering && list.FilterValue().empty();
  bool filtered = fs != FilterState::Unfiltered;
  // Positions refer to FilterValue() but are applied to the title, so the two texts must agree for
  // the right characters to be marked.
  std::vector<int> matches = filtered ? list.MatchesForItem(index) : std::vector<int>{};

  if (emptyFilter) {
    title = Styles.DimmedTitle.Render(title);
    // No row is highlighted as selected while a filter is being typed; the selected row then falls
    // through to the normal style.
    desc = Styles.DimmedDesc.Render(desc);
  } else if (selected && fs != FilterState::Filtering) {
    if (filtered) {
      // The inline copy styles the runs within the line; border and padding come once, from the
      // Render of the whole title below.
      Style plain = Styles.SelectedTitle.Inline(true);
      title = StyleRunes(title, matches, plain.Inherit(Styles.FilterMatch), plain);
    }
    title = Styles.SelectedTitle.Render(title);
    desc = Styles.SelectedDesc.Render(desc);
  } else {
    if (filtered) {
      Style plain = Styles.NormalTitle.Inline(true);
      title = StyleRunes(title, matches, plain.Inherit(Styles.FilterMatch), plain);
    }
    title = Styles.NormalTitle.Render(title);
    desc = Styles.NormalDesc.Render(desc);
  }
  return ShowDescription ? title + "\n" + desc : title;
}

Cmd DefaultDelegate::Update(const Msg& msg, List& list) { return UpdateFunc ? UpdateFunc(msg, list) : Cmd(); }

std::vector<Binding> DefaultDelegate::ShortHelp() const { return ShortHelpFunc ? ShortHelpFunc() : std::vector<Binding>{}; }

std::vector<std::vector<Binding>> DefaultDelegate::FullHelp() const {
  return FullHelpFunc ? FullHelpFunc() : std::vector<std::vector<Binding>>{};
}

}  // namespace ombrix::tui
