#pragma once
// A browsable list: title, rows drawn by a delegate, selection, pages, filtering by
// typing after "/", its own spinner, short-lived status messages, a help line.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tui/binding.h"
#include "tui/help.h"
#include "tui/list_delegate.h"
#include "tui/list_item.h"
#include "tui/msg.h"
#include "tui/paginator.h"
#include "tui/spinner.h"
#include "tui/style.h"
#include "tui/text_input.h"

namespace ombrix::tui {

enum class FilterState { Unfiltered, Filtering, FilterApplied };

struct ListKeyMap {
  Binding CursorUp, CursorDown, NextPage, PrevPage, GoToStart, GoToEnd;
  Binding Filter, ClearFilter, CancelWhileFiltering, AcceptWhileFiltering;
  Binding ShowFullHelp, CloseFullHelp;
  Binding Quit, ForceQuit;
  static ListKeyMap Default();
};

struct ListStyles {
  Style TitleBar, Title, Spinner;
  Style FilterPrompt, FilterCursor;
  Style StatusBar, StatusEmpty, StatusBarActiveFilter, StatusBarFilterCount;
  Style NoItems;
  Style PaginationStyle, ActivePaginationDot, InactivePaginationDot, ArabicPagination;
  Style HelpStyle;
  Style DividerDot;
  static ListStyles Default();
};

// Sent when a status message may have run out.
struct StatusMessageTimeoutMsg {
  int ListID = 0;
};

class List : public HelpKeyMap {
 public:
  List(std::vector<ItemPtr> items, std::shared_ptr<ItemDelegate> delegate, int width, int height);

  std::string Title = "List";
  ListStyles Styles = ListStyles::Default();
  ListKeyMap KeyMap = ListKeyMap::Default();
  tui::Help Help;
  tui::Paginator Paginator;
  TextInput FilterInput;
  std::function<std::vector<Binding>()> AdditionalShortHelpKeys;
  std::function<std::vector<Binding>()> AdditionalFullHelpKeys;
  Clock::duration StatusMessageLifetime = std::chrono::seconds(5);
  // The clock status expiry is judged by; replaceable in tests.
  std::function<Clock::time_point()> Now = [] { return Clock::now(); };

  int ID() const { return id_; }

  void SetShowTitle(bool v);
  bool ShowTitle() const { return showTitle_; }
  void SetShowFilter(bool v);
  void SetShowStatusBar(bool v);
  void SetShowPagination(bool v);
  void SetShowHelp(bool v);
  bool ShowHelp() const { return showHelp_; }
  void SetFilteringEnabled(bool v);
  bool FilteringEnabled() const { return filteringEnabled_; }
  void SetStatusBarItemName(std::string singular, std::string plural);
  void DisableQuitKeybindings();

  void SetSize(int width, int height);
  void SetWidth(int width) { SetSize(width, height_); }
  void SetHeight(int height) { SetSize(width_, height); }
  int Width() const { return width_; }
  int Height() const { return height_; }

  void SetDelegate(std::shared_ptr<ItemDelegate> d);
  // All items, in the order given (filtering does not change them).
  const std::vector<ItemPtr>& Items() const { return items_; }
  // The items shown: the filter's matches while filtering, else all.
  std::vector<ItemPtr> VisibleItems() const;
  void SetItems(std::vector<ItemPtr> items);
  // index counts in Items().
  void SetItem(int index, ItemPtr item);
  void InsertItem(int index, ItemPtr item);
  void RemoveItem(int index);

  // The selected item, or null when nothing is shown.
  ItemPtr SelectedItem() const;
  // Selection in VisibleItems(); GlobalIndex is the same row in Items().
  int Index() const;
  int GlobalIndex() const;
  int Cursor() const { return cursor_; }
  void Select(int index);
  void ResetSelected() { Select(0); }
  void CursorUp();
  void CursorDown();
  void PrevPage();
  void NextPage();

  FilterState GetFilterState() const { return filterState_; }
  std::string FilterValue() const { return FilterInput.Value(); }
  bool SettingFilter() const { return filterState_ == FilterState::Filtering; }
  bool IsFiltered() const { return filterState_ == FilterState::FilterApplied; }
  // Applies a filter as if typed and accepted.
  void SetFilterText(const std::string& text);
  void ResetFilter();
  // Matched character positions of a shown item's filter value.
  std::vector<int> MatchesForItem(int index) const;

  Cmd StartSpinner();
  void StopSpinner();
  Cmd ToggleSpinner();
  bool SpinnerVisible() const { return showSpinner_; }
  void SetSpinner(SpinnerFrames frames);

  // One status message at a time, hidden after StatusMessageLifetime.
  Cmd NewStatusMessage(std::string text);
  const std::string& StatusMessage() const { return statusMessage_; }

  Cmd Update(const Msg& msg);
  std::string View() const;

  std::vector<Binding> ShortHelp() const override;
  std::vector<std::vector<Binding>> FullHelp() const override;

 private:
  struct Filtered {
    int index;  // into items_
    std::vector<int> matches;
  };

  Cmd handleBrowsing(const Msg& msg);
  Cmd handleFiltering(const Msg& msg);
  void applyFilter();
  void resetFiltering();
  void hideStatusMessage();
  void updatePagination();
  void updateKeybindings();
  int visibleCount() const;

  std::string titleView() const;
  std::string statusView() const;
  std::string paginationView() const;
  std::string helpView() const;
  std::string populatedView() const;

  int id_;
  std::vector<ItemPtr> items_;
  std::vector<Filtered> filtered_;
  std::shared_ptr<ItemDelegate> delegate_;
  int width_ = 0, height_ = 0;
  int cursor_ = 0;
  FilterState filterState_ = FilterState::Unfiltered;
  bool showTitle_ = true, showFilter_ = true, showStatusBar_ = true, showPagination_ = true, showHelp_ = true;
  bool filteringEnabled_ = true;
  bool quitKeysDisabled_ = false;
  std::string singular_ = "item", plural_ = "items";
  tui::Spinner spinner_;
  bool showSpinner_ = false;
  std::string statusMessage_;
  Clock::time_point statusExpires_{};
};

}  // namespace ombrix::tui
