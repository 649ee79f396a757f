/*
 * A paged, filterable list: messages go in through Update, and View draws title, status, rows,
 * page marks and help. The selection is held as a page plus a row on that page. filtered_ holds
 * indexes into items_, so while a filter is active it must be rebuilt whenever the items change.
 * Changes to size, content or filter state are followed by updatePagination and, where key
 * availability may change, updateKeybindings, in that order because the key state reads the page
 * count.
 */
#include "tui/list.h"

#include <algorithm>
#include <atomic>

#include "tui/ansi.h"
#include "tui/fuzzy.h"
#include "tui/layout.h"
#include "tui/width.h"

namespace ombrix::tui {
namespace {

// Gives each constructed list its own number, so a status timeout reaches only the list that set
// it; atomic, so lists may be constructed on several threads.
std::atomic<int> gNextId{1};

const std::string kEllipsis = "…";

}  // namespace

// Some keys serve several actions. "esc" clears, cancels or quits; which one applies depends on
// what updateKeybindings has enabled and on the order of checks in handleBrowsing.
ListKeyMap ListKeyMap::Default() {
  ListKeyMap k;
  k.CursorUp = Binding({"up", "k"}, "↑/k", "up");
  k.CursorDown = Binding({"down", "j"}, "↓/j", "down");
  k.PrevPage = Binding({"left", "h", "pgup", "b", "u"}, "←/h/pgup", "prev page");
  k.NextPage = Binding({"right", "l", "pgdown", "f", "d"}, "→/l/pgdn", "next page");
  k.GoToStart = Binding({"home", "g"}, "g/home", "go to start");
  k.GoToEnd = Binding({"end", "G"}, "G/end", "go to end");
  k.Filter = Binding({"/"}, "/", "filter");
  k.ClearFilter = Binding({"esc"}, "esc", "clear filter");
  k.CancelWhileFiltering = Binding({"esc"}, "esc", "cancel");
  // The arrow keys accept the filter too; plain "j" and "k" are absent because they are text while
  // filtering.
  k.AcceptWhileFiltering =
      Binding({"enter", "tab", "shift+tab", "ctrl+k", "up", "ctrl+j", "down"}, "enter", "apply filter");
  k.ShowFullHelp = Binding({"?"}, "?", "more");
  k.CloseFullHelp = Binding({"?"}, "?", "close help");
  k.Quit = Binding({"q", "esc"}, "q", "quit");
  k.ForceQuit = Binding({"ctrl+c"}, "ctrl+c", "quit");
  return k;
}

// Paddings here affect the layout: SetSize and the views subtract horizontal frames, and
// updatePagination measures the rendered heights.
ListStyles ListStyles::Default() {
  ListStyles s;
  AdaptiveColor subdued{"#9B9B9B", "#5C5C5C"};
  AdaptiveColor verySubdued{"#DDDADA", "#3C3C3C"};
  s.TitleBar = Style().Padding(0, 0, 1, 2);
  s.Title = Style().Background("#5A56E0").Foreground("#FFFDF5").Padding(0, 1);
  s.Spinner = Style().Foreground(AdaptiveColor{"#8E8E8E", "#747373"});
  s.FilterPrompt = Style().Foreground(AdaptiveColor{"#04B575", "#ECFD65"});
  s.FilterCursor = Style().Foreground(AdaptiveColor{"#5A56E0", "#7D79F6"});
  s.StatusBar = Style().Foreground(AdaptiveColor{"#A49FA5", "#777777"}).Padding(0, 0, 1, 2);
  s.StatusEmpty = Style().Foreground(subdued);
  s.StatusBarActiveFilter = Style().Foreground(AdaptiveColor{"#1A1A1A", "#DDDDDD"});
  s.StatusBarFilterCount = Style().Foreground(verySubdued);
  s.NoItems = Style().Foreground(AdaptiveColor{"#909090", "#626262"});
  s.ArabicPagination = Style().Foreground(subdued);
  s.PaginationStyle = Style().PaddingLeft(2);
  s.HelpStyle = Style().Padding(1, 0, 0, 2);
  s.ActivePaginationDot = Style().Foreground(AdaptiveColor{"#847A85", "#979797"});
  s.InactivePaginationDot = Style().Foreground(verySubdued);
  s.DividerDot = Style().Foreground(verySubdued);
  return s;
}

List::List(std::vector<ItemPtr> items, std::shared_ptr<ItemDelegate> delegate, int width, int height)
    : id_(gNextId++), items_(std::move(items)), delegate_(std::move(delegate)), width_(width), height_(height) {
  // A delegate must exist before SetSize, which asks it for the row height.
  if (!delegate_) delegate_ = std::make_shared<DefaultDelegate>();
  Paginator.Type = PaginatorType::Dots;
  // The dots are stored already rendered, so changing Styles later does not recolour them.
  Paginator.ActiveDot = Styles.ActivePaginationDot.Render("•");
  Paginator.InactiveDot = Styles.InactivePaginationDot.Render("•");
  FilterInput.Prompt = "Filter: ";
  FilterInput.PromptStyle = Styles.FilterPrompt;
  FilterInput.CursorStyle = Styles.FilterCursor.Reverse(true);
  FilterInput.CharLimit = 64;
  spinner_ = tui::Spinner(LineSpinner());
  spinner_.Style = Styles.Spinner;
  SetSize(width, height);
  updateKeybindings();
}

// Showing or hiding a section changes the lines left for rows, so the setters here recompute the
// page size.
void List::SetShowTitle(bool v) {
  showTitle_ = v;
  updatePagination();
}
void List::SetShowFilter(bool v) {
  showFilter_ = v;
  updatePagination();
}
void List::SetShowStatusBar(bool v) {
  showStatusBar_ = v;
  updatePagination();
}
void List::SetShowPagination(bool v) {
  showPagination_ = v;
  updatePagination();
}
void List::SetShowHelp(bool v) {
  showHelp_ = v;
  updatePagination();
}
void List::SetFilteringEnabled(bool v) {
  filteringEnabled_ = v;
  // An active filter is dropped as well, since its items would otherwise stay hidden with
  // filtering off.
  if (!v) resetFiltering();
  updateKeybindings();
}
void List::SetStatusBarItemName(std::string singular, std::string plural) {
  singular_ = std::move(singular);
  plural_ = std::move(plural);
}
void List::DisableQuitKeybindings() {
  // The flag is needed because updateKeybindings sets Quit again on each browsing refresh;
  // ForceQuit is not touched there, so disabling it once is enough.
  quitKeysDisabled_ = true;
  KeyMap.Quit.SetEnabled(false);
  KeyMap.ForceQuit.SetEnabled(false);
}

void List::SetSize(int width, int height) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  Help.Width = std::max(0, width_ - Styles.HelpStyle.GetHorizontalFrameSize());
  FilterInput.Width = std::max(0, width_ - StringWidth(FilterInput.Prompt) - 1);
  // Paging comes last because the widths set above can change how many lines the sections take.
  updatePagination();
}

void List::SetDelegate(std::shared_ptr<ItemDelegate> d) {
  // A null delegate is ignored and the current one stays.
  if (d) delegate_ = std::move(d);
  updatePagination();
}

// Under a filter the items come in match order, best first, not in their stored order.
std::vector<ItemPtr> List::VisibleItems() const {
  if (filterState_ == FilterState::Unfiltered) return items_;
  std::vector<ItemPtr> out;
  out.reserve(filtered_.size());
  for (const auto& f : filtered_) out.push_back(items_[static_cast<std::size_t>(f.index)]);
  return out;
}

int List::visibleCount() const {
  return static_cast<int>(filterState_ == FilterState::Unfiltered ? items_.size() : filtered_.size());
}

void List::SetItems(std::vector<ItemPtr> items) {
  items_ = std::move(items);
  // The stored indexes refer to the old items and could point past the end of the new ones, so the
  // filter runs before anything reads them.
  if (filterState_ != FilterState::Unfiltered) applyFilter();
  updatePagination();
  updateKeybindings();
}

void List::SetItem(int index, ItemPtr item) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  items_[static_cast<std::size_t>(index)] = std::move(item);
  // The new item may have a different filter value and so enter, leave or move within the matches.
  if (filterState_ != FilterState::Unfiltered) applyFilter();
  updatePagination();
}

void List::InsertItem(int index, ItemPtr item) {
  // Out-of-range positions are pulled in: with 3 items, 99 appends and -1 inserts at the front.
  // The position is in the full list, not among the filtered rows.
  index = std::clamp(index, 0, static_cast<int>(items_.size()));
  items_.insert(items_.begin() + index, std::move(item));
  if (filterState_ != FilterState::Unfiltered) applyFilter();
  updatePagination();
  updateKeybindings();
}

void List::RemoveItem(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  items_.erase(items_.begin() + index);
  if (filterState_ != FilterState::Unfiltered) applyFilter();
  // If the removed row was the last one, this moves the selection back onto an existing row.
  updatePagination();
  updateKeybindings();
}

// Returns null when no row is visible, for instance when a filter matches nothing.
ItemPtr List::SelectedItem() const {
  int i = Index();
  if (i < 0 || i >= visibleCount()) return nullptr;
  if (filterState_ == FilterState::Unfiltered) return items_[static_cast<std::size_t>(i)];
  return items_[static_cast<std::size_t>(filtered_[static_cast<std::size_t>(i)].index)];
}

// Position among the visible rows: page 2 with 5 per page and cursor 3 gives 13.
int List::Index() const { return Paginator.Page * Paginator.PerPage + cursor_; }

// Translates the visible position into one in items_: with filtered indexes 4, 0, 7, position 1
// gives 0. Without a filter both are the same.
int List::GlobalIndex() const {
  int i = Index();
  if (filterState_ == FilterState::Unfiltered || i < 0 || i >= static_cast<int>(filtered_.size())) return i;
  return filtered_[static_cast<std::size_t>(i)].index;
}

void List::Select(int index) {
  int n = visibleCount();
  // An empty list selects 0. The divisions below rely on updatePagination keeping PerPage at 1 or
  // more.
  index = std::clamp(index, 0, std::max(0, n - 1));
  Paginator.Page = index / Paginator.PerPage;
  cursor_ = index % Paginator.PerPage;
}

void List::CursorUp() {
  --cursor_;
  if (cursor_ >= 0) return;
  if (Paginator.OnFirstPage()) {
    cursor_ = 0;
    return;
  }
  Paginator.PrevPage();
  // Moving up from the top row lands on the bottom row of the previous page.
  cursor_ = std::max(0, Paginator.ItemsOnPage(visibleCount()) - 1);
}

void List::CursorDown() {
  int onPage = Paginator.ItemsOnPage(visibleCount());
  ++cursor_;
  if (cursor_ < onPage) return;
  if (!Paginator.OnLastPage()) {
    Paginator.NextPage();
    cursor_ = 0;
    return;
  }
  // On the last page the cursor stops at the final row, even when the page is not full.
  cursor_ = std::max(0, onPage - 1);
}

void List::PrevPage() {
  Paginator.PrevPage();
  // The cursor keeps its row across pages unless the new page is shorter.
  cursor_ = std::clamp(cursor_, 0, std::max(0, Paginator.ItemsOnPage(visibleCount()) - 1));
}

void List::NextPage() {
  Paginator.NextPage();
  cursor_ = std::clamp(cursor_, 0, std::max(0, Paginator.ItemsOnPage(visibleCount()) - 1));
}

// Rebuilds the matches from the input's text without touching state, page or cursor; callers
// update those.
void List::applyFilter() {
  std::vector<std::string> targets;
  targets.reserve(items_.size());
  // A null item contributes an empty string rather than being skipped, so target positions stay
  // equal to item indexes.
  for (const auto& it : items_) targets.push_back(it ? it->FilterValue() : std::string());
  filtered_.clear();
  for (auto& m : FuzzyFind(FilterInput.Value(), targets)) filtered_.push_back({m.Index, std::move(m.MatchedIndexes)});
}

void List::SetFilterText(const std::string& text) {
  // The text is set first because applyFilter reads it from the input.
  FilterInput.SetValue(text);
  if (text.empty()) {
    resetFiltering();
    return;
  }
  FilterInput.Blur();
  applyFilter();
  // The state must change before updatePagination, since visibleCount chooses between all items
  // and the matches by it.
  filterState_ = FilterState::FilterApplied;
  Paginator.Page = 0;
  cursor_ = 0;
  updatePagination();
  updateKeybindings();
}

void List::ResetFilter() { resetFiltering(); }

// Returns at once when no filter is active. Otherwise the selection keeps its position number, not
// its item: row 2 of the matches becomes row 2 of the full list, because updatePagination
// preserves Index().
void List::resetFiltering() {
  if (filterState_ == FilterState::Unfiltered) return;
  filterState_ = FilterState::Unfiltered;
  FilterInput.Reset();
  FilterInput.Blur();
  filtered_.clear();
  updatePagination();
  updateKeybindings();
}

// Takes a visible row, not an index into items_, and returns the matched character positions in
// that item's filter value.
std::vector<int> List::MatchesForItem(int index) const {
  if (filterState_ == FilterState::Unfiltered || index < 0 || index >= static_cast<int>(filtered_.size())) return {};
  return filtered_[static_cast<std::size_t>(index)].matches;
}

// The caller must run the returned command, as it delivers the first tick.
Cmd List::StartSpinner() {
  showSpinner_ = true;
  return spinner_.Tick();
}

// Only the flag changes; a tick already under way ends in Update, which schedules no further one.
void List::StopSpinner() { showSpinner_ = false; }

Cmd List::ToggleSpinner() {
  if (showSpinner_) {
    StopSpinner();
    return {};
  }
  return StartSpinner();
}

void List::SetSpinner(SpinnerFrames frames) {
  spinner_ = tui::Spinner(std::move(frames));
  // The replacement spinner does not carry over the old one's style, so it is set again.
  spinner_.Style = Styles.Spinner;
}

Cmd List::NewStatusMessage(std::string text) {
  statusMessage_ = std::move(text);
  statusExpires_ = Now() + StatusMessageLifetime;
  // The id is copied into the callback, so the timer holds no reference to the list.
  return Tick(StatusMessageLifetime, [id = id_](Clock::time_point) -> Msg { return StatusMessageTimeoutMsg{id}; });
}

void List::hideStatusMessage() { statusMessage_.clear(); }

Cmd List::Update(const Msg& msg) {
  std::vector<Cmd> cmds;
  if (const auto* k = msg.As<KeyMsg>()) {
    // Checked before the filter state is considered, so it also works while text is being typed.
    if (Matches(*k, KeyMap.ForceQuit)) return Quit;
  } else if (msg.Is<SpinnerTickMsg>()) {
    Cmd next = spinner_.Update(msg);
    // A hidden spinner lets its ticks die out.
    if (showSpinner_) cmds.push_back(std::move(next));
  } else if (const auto* t = msg.As<StatusMessageTimeoutMsg>()) {
    // A newer message moves the deadline, so an older timer cannot hide it. With a lifetime of 1 s
    // and messages at 0 and 0.6 s, the timer at 1.0 s finds the deadline at 1.6 s and does
    // nothing.
    if (t->ListID == id_ && Now() >= statusExpires_) hideStatusMessage();
  }
  // Messages handled above are passed on too, so the filter input or the delegate also sees them.
  cmds.push_back(filterState_ == FilterState::Filtering ? handleFiltering(msg) : handleBrowsing(msg));
  return Batch(std::move(cmds));
}

Cmd List::handleBrowsing(const Msg& msg) {
  if (const auto* k = msg.As<KeyMsg>()) {
    // Tested before Quit because both use "esc": with a filter applied, the first press clears it
    // and the next one quits.
    if (Matches(*k, KeyMap.ClearFilter)) {
      resetFiltering();
    } else if (Matches(*k, KeyMap.Quit)) {
      return Quit;
    } else if (Matches(*k, KeyMap.CursorUp)) {
      CursorUp();
    } else if (Matches(*k, KeyMap.CursorDown)) {
      CursorDown();
    } else if (Matches(*k, KeyMap.PrevPage)) {
      PrevPage();
    } else if (Matches(*k, KeyMap.NextPage)) {
      NextPage();
    } else if (Matches(*k, KeyMap.GoToStart)) {
      Paginator.Page = 0;
      cursor_ = 0;
    } else if (Matches(*k, KeyMap.GoToEnd)) {
      Paginator.Page = Paginator.TotalPages - 1;
      cursor_ = std::max(0, Paginator.ItemsOnPage(visibleCount()) - 1);
    } else if (Matches(*k, KeyMap.Filter)) {
      hideStatusMessage();
      // The Filtering state shows filtered_, which is empty when no filter was active; an empty
      // pattern fills it with all items. An applied filter already has its matches.
      if (FilterInput.Value().empty()) applyFilter();
      Paginator.Page = 0;
      cursor_ = 0;
      filterState_ = FilterState::Filtering;
      FilterInput.CursorEnd();
      Cmd blink = FilterInput.Focus();
      updatePagination();
      updateKeybindings();
      return blink;
    } else if (Matches(*k, KeyMap.ShowFullHelp, KeyMap.CloseFullHelp)) {
      Help.ShowAll = !Help.ShowAll;
      updatePagination();
    }
  }
  // Keys handled above without a return still reach the delegate, after the list has acted on
  // them.
  Cmd cmd = delegate_->Update(msg, *this);
  // The hook may have changed the rows.
  int onPage = Paginator.ItemsOnPage(visibleCount());
  if (cursor_ > onPage - 1) cursor_ = std::max(0, onPage - 1);
  return cmd;
}

Cmd List::handleFiltering(const Msg& msg) {
  if (const auto* k = msg.As<KeyMsg>()) {
    if (Matches(*k, KeyMap.CancelWhileFiltering)) {
      resetFiltering();
      return {};
    }
    if (Matches(*k, KeyMap.AcceptWhileFiltering)) {
      hideStatusMessage();
      if (items_.empty()) return {};
      // Accepting a filter without matches restores the full list instead of leaving an empty one
      // applied.
      if (filtered_.empty() || FilterInput.Value().empty()) {
        resetFiltering();
        return {};
      }
      FilterInput.Blur();
      filterState_ = FilterState::FilterApplied;
      updatePagination();
      updateKeybindings();
      return {};
    }
  }
  // Comparing the text lets cursor movement inside the input keep the matches and the selection;
  // only a real edit filters again and returns to the first row.
  std::string before = FilterInput.Value();
  Cmd cmd = FilterInput.Update(msg);
  if (FilterInput.Value() != before) {
    applyFilter();
    Paginator.Page = 0;
    cursor_ = 0;
  }
  updatePagination();
  updateKeybindings();
  return cmd;
}

// Disabled bindings do not match, so this decides which keys act. While filtering, letters such as
// "q", "j" or "/" must reach the input as text, so the browsing actions are switched off.
void List::updateKeybindings() {
  auto& k = KeyMap;
  if (filterState_ == FilterState::Filtering) {
    for (Binding* b : {&k.CursorUp, &k.CursorDown, &k.NextPage, &k.PrevPage, &k.GoToStart, &k.GoToEnd, &k.Filter,
                       &k.ClearFilter, &k.Quit, &k.ShowFullHelp, &k.CloseFullHelp})
      b->SetEnabled(false);
    k.CancelWhileFiltering.SetEnabled(true);
    // An empty filter cannot be accepted, only cancelled.
    k.AcceptWhileFiltering.SetEnabled(!FilterInput.Value().empty());
    return;
  }
  bool hasItems = !items_.empty();
  k.CursorUp.SetEnabled(hasItems);
  k.CursorDown.SetEnabled(hasItems);
  bool pages = Paginator.TotalPages > 1;
  k.NextPage.SetEnabled(pages);
  k.PrevPage.SetEnabled(pages);
  k.GoToStart.SetEnabled(hasItems);
  k.GoToEnd.SetEnabled(hasItems);
  k.Filter.SetEnabled(filteringEnabled_ && hasItems);
  k.ClearFilter.SetEnabled(filterState_ == FilterState::FilterApplied);
  k.CancelWhileFiltering.SetEnabled(false);
  k.AcceptWhileFiltering.SetEnabled(false);
  k.Quit.SetEnabled(!quitKeysDisabled_);
  // Both help keys are enabled before counting, so an earlier result does not affect this one.
  // CloseFullHelp is part of FullHelp and counts as 1, so more than 1 means there is something
  // else to show.
  k.ShowFullHelp.SetEnabled(true);
  k.CloseFullHelp.SetEnabled(true);
  int enabled = 0;
  for (const auto& group : FullHelp()) {
    for (const auto& b : group) enabled += b.Enabled() ? 1 : 0;
  }
  k.ShowFullHelp.SetEnabled(enabled > 1);
  k.CloseFullHelp.SetEnabled(enabled > 1);
}

void List::updatePagination() {
  // The position is read before PerPage changes, then split again with the new size: 13 is page 2,
  // row 3 at 5 per page, and page 3, row 1 at 4.
  int index = Index();
  int avail = height_;
  // These subtractions must match the sections that View draws, or the rows would not fit the
  // space left for them.
  if (showTitle_ || (showFilter_ && filteringEnabled_)) avail -= tui::Height(titleView());
  if (showStatusBar_) avail -= tui::Height(statusView());
  if (showPagination_) avail -= tui::Height(paginationView());
  if (showHelp_) avail -= tui::Height(helpView());
  int rowHeight = std::max(1, delegate_->Height() + delegate_->Spacing());
  // With 16 lines left and rows of 3, a page holds 5. The lower bounds keep both divisors above
  // zero in a tiny window.
  Paginator.PerPage = std::max(1, avail / rowHeight);
  Paginator.SetTotalPages(visibleCount());
  Paginator.Page = std::max(0, index) / Paginator.PerPage;
  cursor_ = std::max(0, index) % Paginator.PerPage;
  // The selection was past the end, so it goes to the last page's last slot and is then cut to the
  // rows there: with 5 per page and one row on the last page, cursor 4 becomes 0.
  if (Paginator.Page > Paginator.TotalPages - 1) {
    Paginator.Page = Paginator.TotalPages - 1;
    cursor_ = Paginator.PerPage - 1;
  }
  int onPage = Paginator.ItemsOnPage(visibleCount());
  if (cursor_ > onPage - 1) cursor_ = std::max(0, onPage - 1);
}

// Disabled bindings are included, as Help skips them. Delegate and additional keys are left out
// while filtering, when the delegate receives no messages.
std::vector<Binding> List::ShortHelp() const {
  std::vector<Binding> kb{KeyMap.CursorUp, KeyMap.CursorDown};
  bool filtering = filterState_ == FilterState::Filtering;
  if (!filtering) {
    for (auto& b : delegate_->ShortHelp()) kb.push_back(b);
  }
  for (const auto* b : {&KeyMap.Filter, &KeyMap.ClearFilter, &KeyMap.AcceptWhileFiltering, &KeyMap.CancelWhileFiltering})
    kb.push_back(*b);
  if (!filtering && AdditionalShortHelpKeys) {
    for (auto& b : AdditionalShortHelpKeys()) kb.push_back(b);
  }
  kb.push_back(KeyMap.Quit);
  kb.push_back(KeyMap.ShowFullHelp);
  return kb;
}

std::vector<std::vector<Binding>> List::FullHelp() const {
  // Each inner list becomes one column in the full help.
  std::vector<std::vector<Binding>> kb{
      {KeyMap.CursorUp, KeyMap.CursorDown, KeyMap.NextPage, KeyMap.PrevPage, KeyMap.GoToStart, KeyMap.GoToEnd}};
  bool filtering = filterState_ == FilterState::Filtering;
  if (!filtering) {
    for (auto& g : delegate_->FullHelp()) kb.push_back(g);
  }
  std::vector<Binding> listLevel{KeyMap.Filter, KeyMap.ClearFilter, KeyMap.AcceptWhileFiltering,
                                 KeyMap.CancelWhileFiltering};
  if (!filtering && AdditionalFullHelpKeys) {
    for (auto& b : AdditionalFullHelpKeys()) listLevel.push_back(b);
  }
  kb.push_back(std::move(listLevel));
  kb.push_back({KeyMap.Quit, KeyMap.CloseFullHelp});
  return kb;
}

std::string List::titleView() const {
  std::string view;
  int frame = Styles.TitleBar.GetHorizontalFrameSize();
  std::string spin = showSpinner_ ? spinner_.View() : std::string();
  int spinWidth = tui::Width(spin);
  // The filter input takes the title's place while typing, so a status message is not visible
  // then.
  if (showFilter_ && filterState_ == FilterState::Filtering) {
    view = FilterInput.View();
  } else if (showTitle_) {
    view = Styles.Title.Render(Title);
    if (!statusMessage_.empty()) view += "  " + statusMessage_;
  }
  // Room is kept for the spinner and at least one space. With width 40, frame 2 and a 1-cell
  // spinner, 36 cells remain; a 10-cell title then gets a gap of 27, which puts the spinner at the
  // right edge.
  int room = width_ - frame - (showSpinner_ ? spinWidth + 1 : 0);
  view = Truncate(view, std::max(0, room), kEllipsis);
  if (showSpinner_) {
    int gap = std::max(1, width_ - frame - tui::Width(view) - spinWidth);
    view += std::string(static_cast<std::size_t>(gap), ' ') + spin;
  }
  if (view.empty()) return {};
  return Styles.TitleBar.Render(view);
}

std::string List::statusView() const {
  int total = static_cast<int>(items_.size());
  int visible = visibleCount();
  std::string itemsDisplay = std::to_string(visible) + " " + (visible == 1 ? singular_ : plural_);
  std::string status;
  if (filterState_ == FilterState::Filtering) {
    status = visible == 0 ? Styles.StatusEmpty.Render("Nothing matched") : itemsDisplay;
  } else if (total == 0) {
    status = Styles.StatusEmpty.Render("No " + plural_);
  } else {
    if (filterState_ == FilterState::FilterApplied) {
      std::string f = FilterInput.Value();
      f = Truncate(f, 10, kEllipsis);
      status += Styles.StatusBarActiveFilter.Render("“" + f + "”") + " ";
    }
    status += itemsDisplay;
  }
  // Items left out by the filter: 12 in total with 3 visible gives "9 filtered".
  int hidden = total - visible;
  if (hidden > 0) {
    status += Styles.DividerDot.Render(" • ");
    status += Styles.StatusBarFilterCount.Render(std::to_string(hidden) + " filtered");
  }
  return Styles.StatusBar.Render(Truncate(status, std::max(0, width_ - Styles.StatusBar.GetHorizontalFrameSize()), kEllipsis));
}

std::string List::paginationView() const {
  // The empty string still measures as one line, and View adds it as a section, so the line stays
  // reserved.
  if (Paginator.TotalPages < 2) return {};
  std::string s = Paginator.View();
  if (StringWidth(s) > width_ - Styles.PaginationStyle.GetHorizontalFrameSize()) {
    // Too many dots for the width switch to numbers on a copy, so dots return once there is room.
    tui::Paginator arabic = Paginator;
    arabic.Type = PaginatorType::Arabic;
    s = Styles.ArabicPagination.Render(arabic.View());
  }
  Style style = Styles.PaginationStyle;
  // Without spacing between rows, a top margin keeps the page marks off the last row.
  if (delegate_->Spacing() == 0 && style.GetMarginTop() == 0) style = style.MarginTop(1);
  return style.Render(s);
}

std::string List::helpView() const { return Styles.HelpStyle.Render(Help.View(*this)); }

std::string List::populatedView() const {
  auto items = VisibleItems();
  if (items.empty()) {
    // While filtering, the status line already says that nothing matched.
    if (filterState_ == FilterState::Filtering) return {};
    return Styles.NoItems.Render("No " + plural_ + ".");
  }
  std::string out;
  auto [start, end] = Paginator.GetSliceBounds(static_cast<int>(items.size()));
  for (int i = start; i < end; ++i) {
    out += delegate_->Render(*this, i, *items[static_cast<std::size_t>(i)]);
    // One newline ends the row and each further one leaves a blank line: spacing 1 writes two.
    if (i != end - 1) out.append(static_cast<std::size_t>(delegate_->Spacing() + 1), '\n');
  }
  int onPage = end - start;
  if (onPage < Paginator.PerPage) {
    // Fills a short page to the height of a full one. With 5 per page, 2 rows, height 2 and
    // spacing 1, the rows take 5 lines and 9 newlines follow, making 14, the same as 5 rows.
    int n = (Paginator.PerPage - onPage) * (delegate_->Height() + delegate_->Spacing());
    out.append(static_cast<std::size_t>(std::max(0, n)), '\n');
  }
  return out;
}

std::string List::View() const {
  std::vector<std::string> sections;
  int avail = height_;
  if (showTitle_ || (showFilter_ && filteringEnabled_)) {
    std::string v = titleView();
    sections.push_back(v);
    avail -= tui::Height(v);
  }
  if (showStatusBar_) {
    std::string v = statusView();
    sections.push_back(v);
    avail -= tui::Height(v);
  }
  // Footer parts are rendered before the rows because their heights decide how far the content is
  // padded, which keeps them at the bottom.
  std::string pagination, help;
  if (showPagination_) {
    pagination = paginationView();
    avail -= tui::Height(pagination);
  }
  if (showHelp_) {
    help = helpView();
    avail -= tui::Height(help);
  }
  auto content = SplitLines(populatedView());
  if (static_cast<int>(content.size()) < avail) content.resize(static_cast<std::size_t>(avail));
  sections.push_back(JoinLines(content));
  if (showPagination_) sections.push_back(pagination);
  if (showHelp_) sections.push_back(help);
  // Exactly the size given, whatever the parts asked for.
  auto lines = SplitLines(JoinVertical(Position::Left, sections));
  // At width 0 the lines keep their natural length; otherwise each is cut or padded to exactly the
  // width.
  if (width_ > 0) {
    for (auto& l : lines) {
      l = Truncate(l, width_);
      l.append(static_cast<std::size_t>(std::max(0, width_ - StringWidth(l))), ' ');
    }
  }
  return JoinLines(lines);
}

}  // namespace ombrix::tui
