/*
 * Checks the spinner's tick chain and the layout of the help text. The commands are called by hand
 * and their messages passed straight to Update, so the frames change in a fixed order.
 */
#include <gtest/gtest.h>

#include "tui/ansi.h"
#include "tui/help.h"
#include "tui/spinner.h"

namespace ombrix::tui {
namespace {

TEST(Spinner, AdvancesOnItsOwnTicksOnly) {
  Spinner s(SpinnerFrames{{"|", "/", "-", "\\"}, std::chrono::milliseconds(1)});
  EXPECT_EQ(s.View(), "|");
  Msg first = s.Tick()();
  Cmd next = s.Update(first);
  ASSERT_TRUE(next);
  EXPECT_EQ(s.View(), "/");
  // The same tick again, or another spinner's, changes nothing.
  EXPECT_FALSE(s.Update(first));
  Spinner other;
  EXPECT_FALSE(s.Update(other.Tick()()));
  EXPECT_EQ(s.View(), "/");
  // A restart while running leaves one chain: the older pending tick is stale.
  Msg pending = next();
  s.Update(s.Tick()());
  EXPECT_FALSE(s.Update(pending));
  EXPECT_EQ(s.View(), "-");
  EXPECT_EQ(LineSpinner().Frames, (std::vector<std::string>{"|", "/", "-", "\\"}));
  EXPECT_EQ(LineSpinner().Interval, std::chrono::milliseconds(100));
}

TEST(Help, ShortLineCutsWithEllipsisAndSkipsDisabled) {
  Help h;
  Binding up({"up"}, "↑", "up"), down({"down"}, "↓", "down"), off({"x"}, "x", "hidden");
  off.SetEnabled(false);
  EXPECT_EQ(StripAnsi(h.ShortHelpView({up, off, down})), "↑ up • ↓ down");
  // The full line takes 13 cells, so at 10 the second binding gives way to the ellipsis.
  h.Width = 10;
  EXPECT_EQ(StripAnsi(h.ShortHelpView({up, down})), "↑ up …");
  h.Width = 0;
  // A group with only disabled bindings yields no column. The first column is padded to 6 cells,
  // then 4 more separate it from the next.
  EXPECT_EQ(StripAnsi(h.FullHelpView({{up, down}, {off}, {Binding({"q"}, "q", "quit")}})),
            "↑ up      q quit\n↓ down          ");
}

}  // namespace
}  // namespace ombrix::tui
