/*
 * Compares rendered strings byte for byte, escape codes included, and checks how blocks are
 * measured, joined and placed. The expected strings depend on the order in which Render adds its
 * layers. Wide characters appear in several cases because sizes are counted in cells, not in bytes
 * or characters.
 */
#include <gtest/gtest.h>

#include "tui/ansi.h"
#include "tui/layout.h"
#include "tui/style.h"

namespace ombrix::tui {
namespace {

// The dark-background setting outlives a single test, so it is set both before and after to keep
// one test's change from reaching the next.
class StyleTest : public ::testing::Test {
 protected:
  void SetUp() override { SetHasDarkBackground(true); }
  void TearDown() override { SetHasDarkBackground(true); }
};

TEST_F(StyleTest, PlainStyleLeavesTextAlone) {
  EXPECT_EQ(Style().Render("hello"), "hello");
  EXPECT_EQ(Style().Render("a\tb"), "a    b");
}

TEST_F(StyleTest, AttributesAndTrueColour) {
  EXPECT_EQ(Style().Bold().Underline().Foreground("#FF0080").Render("x"), "\x1b[1;4;38;2;255;0;128mx\x1b[0m");
  EXPECT_EQ(Style().Background("#0F0").Render("x"), "\x1b[48;2;0;255;0mx\x1b[0m");
  // An invalid colour is no colour.
  EXPECT_EQ(Style().Foreground("red").Render("x"), "x");
}

// The colour is chosen at render time, so the same style value gives a different result once the
// setting changes.
TEST_F(StyleTest, AdaptiveColourFollowsBackground) {
  Style s = Style().Foreground(AdaptiveColor{"#000000", "#FFFFFF"});
  EXPECT_EQ(s.Render("x"), "\x1b[38;2;255;255;255mx\x1b[0m");
  SetHasDarkBackground(false);
  EXPECT_EQ(s.Render("x"), "\x1b[38;2;0;0;0mx\x1b[0m");
}

TEST_F(StyleTest, PaddingMarginAndBorder) {
  // Two cells on each side of "ab" make 6, and the blank rows above and below are just as wide.
  EXPECT_EQ(Style().Padding(1, 2).Render("ab"), "      \n  ab  \n      ");
  EXPECT_EQ(Style().Margin(1, 1, 0, 2).Render("ab"), "     \n  ab ");
  EXPECT_EQ(Style().Border(NormalBorder()).Render("ab\nc"), "┌──┐\n│ab│\n│c │\n└──┘");
  EXPECT_EQ(Style().Border(RoundedBorder()).Padding(0, 1).Render("日本"), "╭──────╮\n│ 日本 │\n╰──────╯");
  EXPECT_EQ(Style().Border(NormalBorder(), false, false, false, true).PaddingLeft(1).Render("ab"), "│ ab");
  Style frame = Style().Border(NormalBorder()).Padding(1, 2).Margin(0, 3);
  // Border 1 + 1, padding 2 + 2 and margin 3 + 3 across; the vertical margin is 0, which leaves
  // border and padding below.
  EXPECT_EQ(frame.GetHorizontalFrameSize(), 2 + 4 + 6);
  EXPECT_EQ(frame.GetVerticalFrameSize(), 2 + 2);
}

// The padding cells carry their own codes with only the background, so the underline stops at the
// text.
TEST_F(StyleTest, PaddingTakesBackgroundButNotUnderline) {
  std::string out = Style().Underline().Background("#000001").Padding(0, 1).Render("a");
  EXPECT_EQ(out, "\x1b[48;2;0;0;1m \x1b[0m\x1b[4;48;2;0;0;1ma\x1b[0m\x1b[48;2;0;0;1m \x1b[0m");
}

TEST_F(StyleTest, FixedWidthWrapsAndAligns) {
  Style s = Style().Width(10);
  EXPECT_EQ(s.Render("one two three"), "one two   \nthree     ");
  // An odd gap puts the extra cell after the text: "one two" has 3 to spare and gets 1 and 2,
  // "three" has 5 and gets 2 and 3.
  EXPECT_EQ(s.Align(Position::Center).Render("one two three"), " one two  \n  three   ");
  EXPECT_EQ(s.Align(Position::Right).Render("ab"), "        ab");
  // Padding counts inside the width.
  EXPECT_EQ(Style().Width(6).Padding(0, 1).Render("aaaa bb"), " aaaa \n bb   ");
  // Wide characters wrap by cells.
  EXPECT_EQ(Style().Width(5).Render("日本語です"), "日本 \n語で \nす   ");
}

TEST_F(StyleTest, HeightAndLimits) {
  EXPECT_EQ(Style().Height(3).Render("a"), "a\n \n ");
  EXPECT_EQ(Style().Height(3).AlignVertical(Position::Bottom).Render("a"), " \n \na");
  EXPECT_EQ(Style().MaxWidth(3).Render("abcdef"), "abc");
  EXPECT_EQ(Style().MaxHeight(2).Render("a\nb\nc"), "a\nb");
}

TEST_F(StyleTest, InlineAndInherit) {
  // Inline drops the padding and border even though they were set before it.
  EXPECT_EQ(Style().Padding(1).Border(NormalBorder()).Inline().Render("a\nb"), "ab");
  // The style's own foreground wins; only the unset underline is taken over.
  Style s = Style().Foreground("#010203").Inherit(Style().Underline().Foreground("#FFFFFF"));
  EXPECT_EQ(s.Render("x"), "\x1b[4;38;2;1;2;3mx\x1b[0m");
}

TEST(Layout, MeasureJoinAndPlace) {
  EXPECT_EQ(Width("ab\n日本語"), 6);
  // A trailing newline opens another, empty line, and the empty string is still one line high.
  EXPECT_EQ(Height("ab\nc\n"), 3);
  EXPECT_EQ(Height(""), 1);

  EXPECT_EQ(JoinHorizontal(Position::Top, {"a\nb\nc", "x"}), "ax\nb \nc ");
  EXPECT_EQ(JoinHorizontal(Position::Bottom, {"a\nb\nc", "x"}), "a \nb \ncx");
  EXPECT_EQ(JoinHorizontal(Position::Center, {"a\nb\nc", "xy"}), "a  \nbxy\nc  ");
  // The first block is 4 cells wide because of its second line, so the first line gets two spaces
  // before "x".
  EXPECT_EQ(JoinHorizontal(Position::Top, {"日\n本語", "x"}), "日  x\n本語 ");

  EXPECT_EQ(JoinVertical(Position::Left, {"abc", "d"}), "abc\nd  ");
  EXPECT_EQ(JoinVertical(Position::Right, {"abc", "d"}), "abc\n  d");
  EXPECT_EQ(JoinVertical(Position::Center, {"abcd", "d"}), "abcd\n d  ");
  // One cell centred in 6 leaves 5, split as 2 before and 3 after.
  EXPECT_EQ(JoinVertical(Position::Center, {"日本語", "é"}), "日本語\n  é   ");

  EXPECT_EQ(PlaceHorizontal(5, Position::Center, "ab"), " ab  ");
  EXPECT_EQ(PlaceVertical(3, Position::Center, "ab"), "  \nab\n  ");
  EXPECT_EQ(Place(4, 3, Position::Right, Position::Bottom, "a"), "    \n    \n   a");
  // A block larger than the area stays as it is; a zero or negative area too.
  EXPECT_EQ(Place(1, 1, Position::Center, Position::Center, "abc\nd"), "abc\nd");
  EXPECT_EQ(Place(-5, 0, Position::Center, Position::Center, "x"), "x");
}

}  // namespace
}  // namespace ombrix::tui
