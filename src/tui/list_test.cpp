/*
 * Drives the list through key presses and messages, then checks its selection, pages and drawn
 * text. Most tests build a list with smallList, whose size gives two rows per page, and send keys
 * through press, which hands back the resulting command. Escape codes are stripped before drawn
 * text is compared, so colours are not checked. Time is either replaced by a variable or skipped
 * by delivering timer messages by hand.
 */
#include <gtest/gtest.h>

#include "tui/ansi.h"
#include "tui/key.h"
#include "tui/layout.h"
#include "tui/list.h"
#include "tui/width.h"

namespace ombrix::tui {
namespace {

struct Row : DefaultItem {
  std::string name, desc;
  Row(std::string n, std::string d) : name(std::move(n)), desc(std::move(d)) {}
  std::string FilterValue() const override { return name; }
  std::string Title() const override { return name; }
  std::string Description() const override { return desc; }
};

std::vector<ItemPtr> rows(std::initializer_list<const char*> names) {
  std::vector<ItemPtr> out;
  for (const char* n : names) out.push_back(std::make_shared<Row>(n, std::string("about ") + n));
  return out;
}

std::vector<ItemPtr> numbered(int n) {
  std::vector<ItemPtr> out;
  for (int i = 0; i < n; ++i) out.push_back(std::make_shared<Row>("item" + std::to_string(i), "d"));
  return out;
}

std::string selectedName(const List& l) {
  auto it = l.SelectedItem();
  // The cast relies on every item in these tests being a Row.
  return it ? static_cast<const Row&>(*it).name : "<none>";
}

Cmd press(List& l, const char* key) { return l.Update(KeyFromString(key)); }

// Runs the command to see which message it yields; an empty command counts as not quitting.
bool isQuit(const Cmd& c) { return c && c().Is<QuitMsg>(); }

// Title bar 2 lines, status bar 2, pagination 1, help 2: 13 lines leave 6, i.e. two
// rows of 2 lines plus a blank line each.
List smallList(std::vector<ItemPtr> items) {
  List l(std::move(items), std::make_shared<DefaultDelegate>(), 40, 13);
  l.Title = "Things";
  return l;
}

TEST(List, SelectionMovesAcrossPages) {
  // Five items at two per page make three pages, the last holding just item4.
  List l = smallList(numbered(5));
  EXPECT_EQ(l.Paginator.PerPage, 2);
  EXPECT_EQ(l.Paginator.TotalPages, 3);
  EXPECT_EQ(selectedName(l), "item0");
  press(l, "up");
  EXPECT_EQ(l.Index(), 0);
  press(l, "down");
  // Moving down from the last row of page 0 opens page 1 at its first row, index 2.
  press(l, "j");
  EXPECT_EQ(selectedName(l), "item2");
  EXPECT_EQ(l.Paginator.Page, 1);
  press(l, "k");
  EXPECT_EQ(selectedName(l), "item1");
  press(l, "G");
  EXPECT_EQ(selectedName(l), "item4");
  press(l, "down");
  EXPECT_EQ(selectedName(l), "item4");
  // Paging keeps the row within the page: item4 is row 0 of page 2, so going back lands on row 0
  // of page 1, which is item2.
  press(l, "left");
  EXPECT_EQ(l.Paginator.Page, 1);
  EXPECT_EQ(selectedName(l), "item2");
  press(l, "g");
  EXPECT_EQ(selectedName(l), "item0");
  l.Select(3);
  EXPECT_EQ(selectedName(l), "item3");
}

TEST(List, ViewShowsTitleStatusRowsPagesAndHelp) {
  SetHasDarkBackground(true);
  List l = smallList(rows({"alpha", "beta", "gamma"}));
  auto lines = SplitLines(StripAnsi(l.View()));
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "   Things                               ");
  // The status bar counts all three items although two fit on this page; gamma's page accounts for
  // the second dot in the pagination line.
  EXPECT_EQ(lines[2], "  3 items                               ");
  EXPECT_EQ(lines[4], "│ alpha                                 ");
  EXPECT_EQ(lines[5], "│ about alpha                           ");
  EXPECT_EQ(lines[7], "  beta                                  ");
  EXPECT_EQ(lines[8], "  about beta                            ");
  EXPECT_EQ(lines[10], "  ••                                    ");
  EXPECT_TRUE(lines[12].starts_with("  ↑/k up • ↓/j down")) << lines[12];
  // Each line is padded to the full list width, which keeps a redraw from leaving old characters
  // at the right edge.
  for (const auto& line : lines) EXPECT_EQ(StringWidth(line), 40) << line;
}

TEST(List, EmptyListAndTinySizeStayUsable) {
  List l = smallList({});
  EXPECT_NE(StripAnsi(l.View()).find("No items."), std::string::npos);
  EXPECT_EQ(l.SelectedItem(), nullptr);
  EXPECT_FALSE(isQuit(press(l, "down")));
  l.SetItems(numbered(3));
  // One line of height has no room for a two-line row, yet a page still holds at least one item,
  // so the selection can move.
  l.SetSize(3, 1);
  EXPECT_EQ(l.Paginator.PerPage, 1);
  press(l, "down");
  EXPECT_EQ(selectedName(l), "item1");
  EXPECT_FALSE(l.View().empty());
  // With zero width the delegate returns empty text for its rows, but the view as a whole must
  // still produce something.
  l.SetSize(0, 0);
  EXPECT_FALSE(l.View().empty());
}

TEST(List, FilteringByTypingAfterSlash) {
  List l = smallList(rows({"postgres-prod", "mysql", "pg-staging", "mongo"}));
  press(l, "/");
  EXPECT_EQ(l.GetFilterState(), FilterState::Filtering);
  // While typing, q is text, not quit.
  EXPECT_FALSE(isQuit(press(l, "p")));
  press(l, "g");
  EXPECT_EQ(l.FilterValue(), "pg");
  auto visible = l.VisibleItems();
  // Letters need to appear in order but not side by side: "postgres-prod" matches with p at 0 and
  // g at 4, while mysql and mongo contain no p.
  ASSERT_EQ(visible.size(), 2u);
  // The tighter match ranks first.
  EXPECT_EQ(static_cast<const Row&>(*visible[0]).name, "pg-staging");
  EXPECT_EQ(static_cast<const Row&>(*visible[1]).name, "postgres-prod");
  EXPECT_EQ(l.MatchesForItem(0), (std::vector<int>{0, 1}));
  EXPECT_NE(StripAnsi(l.View()).find("Filter: pg"), std::string::npos);

  press(l, "enter");
  EXPECT_EQ(l.GetFilterState(), FilterState::FilterApplied);
  // The second number counts the items hidden by the filter: four in total less two shown.
  EXPECT_NE(StripAnsi(l.View()).find("“pg” 2 items • 2 filtered"), std::string::npos);
  press(l, "down");
  EXPECT_EQ(selectedName(l), "postgres-prod");
  // Row 1 among the matches is the first entry of Items(), so the two indexes differ once a filter
  // reorders rows.
  EXPECT_EQ(l.GlobalIndex(), 0);

  // Escape clears an applied filter rather than quitting.
  EXPECT_FALSE(isQuit(press(l, "esc")));
  EXPECT_EQ(l.GetFilterState(), FilterState::Unfiltered);
  EXPECT_EQ(l.VisibleItems().size(), 4u);

  press(l, "/");
  press(l, "z");
  EXPECT_TRUE(l.VisibleItems().empty());
  EXPECT_NE(StripAnsi(l.View()).find("Nothing matched"), std::string::npos);
  // Escape while typing drops both the filtering state and the typed text, so the next filter
  // starts empty.
  press(l, "esc");
  EXPECT_EQ(l.GetFilterState(), FilterState::Unfiltered);
  EXPECT_EQ(l.FilterValue(), "");
}

TEST(List, QuitKeysAndHelpToggle) {
  List l = smallList(numbered(2));
  EXPECT_TRUE(isQuit(press(l, "q")));
  // With no filter to clear, escape quits. The command merely yields a message, so the same list
  // can be used for the following presses.
  EXPECT_TRUE(isQuit(press(l, "esc")));
  EXPECT_TRUE(isQuit(press(l, "ctrl+c")));
  press(l, "/");
  // Unlike q, ctrl+c quits even while filter text is being typed.
  EXPECT_TRUE(isQuit(press(l, "ctrl+c")));
  // Leaves filtering first; otherwise the "?" would go to the filter instead of the help toggle.
  press(l, "esc");
  press(l, "?");
  EXPECT_TRUE(l.Help.ShowAll);
  EXPECT_NE(StripAnsi(l.View()).find("go to start"), std::string::npos);
  l.DisableQuitKeybindings();
  EXPECT_FALSE(isQuit(press(l, "q")));
}

TEST(List, DelegateHookSeesBrowsingMessagesOnly) {
  auto d = std::make_shared<DefaultDelegate>();
  std::vector<std::string> seen;
  d->UpdateFunc = [&seen](const Msg& m, List& list) -> Cmd {
    if (const auto* k = m.As<KeyMsg>()) seen.push_back(k->String() + "@" + std::to_string(list.Index()));
    return {};
  };
  List l(numbered(3), d, 40, 20);
  press(l, "enter");
  press(l, "down");
  press(l, "backspace");
  press(l, "/");
  press(l, "x");  // typed into the filter: not for the hook
  // "down@1" shows that the list moves the selection before it calls the hook. Keys without a
  // browsing action of their own, such as enter, still arrive, while the slash that opens the
  // filter does not.
  EXPECT_EQ(seen, (std::vector<std::string>{"enter@0", "down@1", "backspace@1"}));
}

TEST(List, StatusMessageExpiresByTheClock) {
  List l = smallList(numbered(2));
  Clock::time_point now{};
  // The lambda holds a reference, so advancing the variable moves the list's clock without any
  // waiting.
  l.Now = [&now] { return now; };
  Cmd timer = l.NewStatusMessage("Connecting to db");
  EXPECT_TRUE(timer);
  EXPECT_EQ(l.StatusMessage(), "Connecting to db");
  EXPECT_NE(StripAnsi(l.View()).find("Things   Connecting to db"), std::string::npos);

  now += std::chrono::seconds(3);
  // Sent at second 3 with a lifetime of 5, this message runs until second 8. The first timer fires
  // at second 5 and must leave it alone.
  l.NewStatusMessage("Connected to db.");
  // The first message's timer fires: the second message has time left.
  now += std::chrono::seconds(2);
  l.Update(StatusMessageTimeoutMsg{l.ID()});
  EXPECT_EQ(l.StatusMessage(), "Connected to db.");
  // Another list's timer is not ours.
  now += std::chrono::seconds(4);
  // At second 9 the message has run out, but the foreign ID keeps the list from hiding it; the
  // same message with its own ID then does.
  l.Update(StatusMessageTimeoutMsg{l.ID() + 1000});
  EXPECT_EQ(l.StatusMessage(), "Connected to db.");
  l.Update(StatusMessageTimeoutMsg{l.ID()});
  EXPECT_EQ(l.StatusMessage(), "");
  EXPECT_EQ(l.StatusMessageLifetime, std::chrono::seconds(5));
}

TEST(List, SpinnerShowsAtTheRightOfTheTitleAndItsTicksStopWhenHidden) {
  List l = smallList(numbered(2));
  Cmd tick = l.StartSpinner();
  ASSERT_TRUE(tick);
  EXPECT_EQ(SplitLines(StripAnsi(l.View()))[0], "   Things                              |");
  // Calling the command yields the tick message, and handling it advances the frame and returns
  // the command for the next tick.
  Cmd next = l.Update(tick());
  ASSERT_TRUE(next);
  EXPECT_NE(SplitLines(StripAnsi(l.View()))[0].find('/'), std::string::npos);
  l.StopSpinner();
  // A tick already under way when the spinner stops still arrives; answering it with no new
  // command ends the chain.
  EXPECT_FALSE(l.Update(next()));
  EXPECT_EQ(SplitLines(StripAnsi(l.View()))[0].find('|'), std::string::npos);
}

TEST(List, SetItemsKeepsSelectionAndGrowsPages) {
  List l = smallList(numbered(2));
  press(l, "down");
  // This is a copy of the vector, so adding to it leaves the list unchanged until SetItems is
  // called.
  auto items = l.Items();
  for (auto& extra : numbered(4)) items.push_back(extra);
  l.SetItems(items);
  EXPECT_EQ(l.Index(), 1);
  // Two old and four new items fill three pages of two.
  EXPECT_EQ(l.Paginator.TotalPages, 3);
  // Replacing the selected row keeps the selection on its index, which now yields the new item.
  l.SetItem(1, std::make_shared<Row>("renamed", "d"));
  EXPECT_EQ(selectedName(l), "renamed");
  l.RemoveItem(1);
  EXPECT_EQ(l.Items().size(), 5u);
  l.SetItems({});
  EXPECT_EQ(l.SelectedItem(), nullptr);
}

}  // namespace
}  // namespace ombrix::tui
