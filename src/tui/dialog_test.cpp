/*
 * Checks the dialog by sending it keys and comparing what View draws, either with its colour codes
 * or as plain text after StripAnsi. Two sample dialogs serve most tests, one with buttons only and
 * one with an input; both start with size 0 by 0, so they are drawn without space around them.
 * Expected rows are spelled out to the last space, so a change to the prompt width, padding or
 * margins shows up here.
 */
#include <gtest/gtest.h>

#include "tui/ansi.h"
#include "tui/dialog.h"
#include "tui/key.h"
#include "tui/layout.h"
#include "tui/width.h"

namespace ombrix::tui {
namespace {

const char* kLaunch = "Do you want to launch the appropriate CLI program when connecting to a resource?";

std::string sp(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

class DialogTest : public ::testing::Test {
 protected:
  // The background flag is shared by the whole process. Setting it before and after each test
  // keeps the one that switches to light from changing the colours the others expect.
  void SetUp() override { SetHasDarkBackground(true); }
  void TearDown() override { SetHasDarkBackground(true); }

  static Dialog launch() { return Dialog::New(kLaunch, "", "", "Yes", "No", 0, 0, false); }
  static Dialog database() { return Dialog::New("Enter database", "postgres", "", "Ok", "Cancel", 0, 0, true); }
};

// Selected button: underlined, dark text on a light button (on a dark terminal).
const std::string kActiveNo = "\x1b[4;38;2;15;23;42;48;2;248;250;252mNo\x1b[0m";
// Codes 38;2 and 48;2 set the 24-bit foreground and background: #F8FAFC is 248, 250, 252 and
// #1D1E20 is 29, 30, 32. The selected button has a leading 4, for underline.
const std::string kPlainYes = "\x1b[38;2;248;250;252;48;2;29;30;32mYes\x1b[0m";
const std::string kActiveYes = "\x1b[4;38;2;15;23;42;48;2;248;250;252mYes\x1b[0m";
const std::string kPlainNo = "\x1b[38;2;248;250;252;48;2;29;30;32mNo\x1b[0m";

TEST_F(DialogTest, NewSelectsNoAndHighlightsIt) {
  Dialog d = launch();
  EXPECT_FALSE(d.OkSelected());
  std::string v = d.View();
  // The match takes in the label with its codes, so it shows which button is highlighted and not
  // merely that both are drawn.
  EXPECT_NE(v.find(kActiveNo), std::string::npos);
  EXPECT_NE(v.find(kPlainYes), std::string::npos);
  // The prompt has no style of its own.
  EXPECT_EQ(SplitLines(v)[0].find('\x1b'), std::string::npos);
}

TEST_F(DialogTest, EitherArrowToggles) {
  Dialog d = launch();
  d.Update(KeyFromString("left"));
  EXPECT_TRUE(d.OkSelected());
  EXPECT_NE(d.View().find(kActiveYes), std::string::npos);
  EXPECT_NE(d.View().find(kPlainNo), std::string::npos);
  d.Update(KeyFromString("left"));
  EXPECT_FALSE(d.OkSelected());
  // Two presses in different directions cancel out, so the selection ends on no again; the arrows
  // swap and do not point at a side.
  d.Update(KeyFromString("left"));
  d.Update(KeyFromString("right"));
  EXPECT_FALSE(d.OkSelected());
  d.Update(KeyFromString("right"));
  EXPECT_TRUE(d.OkSelected());
  // Other keys and messages leave the selection.
  for (const char* k : {"up", "down", "enter", "tab", "y", "esc"}) d.Update(KeyFromString(k));
  d.Update(WindowSizeMsg{10, 10});
  EXPECT_TRUE(d.OkSelected());
}

TEST_F(DialogTest, LightBackgroundUsesTheLightColours) {
  // Set before the dialog is drawn, as the colours are resolved against the flag while rendering.
  SetHasDarkBackground(false);
  std::string v = launch().View();
  EXPECT_NE(v.find("\x1b[4;38;2;248;250;252;48;2;15;23;42mNo\x1b[0m"), std::string::npos);
  EXPECT_NE(v.find("\x1b[38;2;2;8;23;48;2;255;255;255mYes\x1b[0m"), std::string::npos);
}

TEST_F(DialogTest, PromptWrapsAt50ColumnsAboveTheButtons) {
  // The first row is 49 columns of text and a space. The buttons take 11 and 10 columns with 3 of
  // padding and 1 of margin on each side, which leaves 29 of 50: 14 go left and 15 right. So Yes
  // starts after 14 + 4 = 18 columns and No is followed by 4 + 15 = 19. The blank row is the
  // buttons' top margin.
  std::vector<std::string> want = {
      "Do you want to launch the appropriate CLI program ",
      sp(10) + "when connecting to a resource?" + sp(10),
      sp(50),
      sp(18) + "Yes" + sp(8) + "No" + sp(19),
  };
  EXPECT_EQ(SplitLines(StripAnsi(launch().View())), want);
}

TEST_F(DialogTest, WithInputThreeBlocks) {
  // The empty input shows its placeholder after the prompt sign. Here the buttons take 10 + 14 =
  // 24 columns, leaving 13 on each side, and 13 + 4 gives the 17 spaces at both ends.
  std::vector<std::string> want = {
      sp(18) + "Enter database" + sp(18),
      sp(20) + "> postgres" + sp(20),
      sp(50),
      sp(17) + "Ok" + sp(8) + "Cancel" + sp(17),
  };
  EXPECT_EQ(SplitLines(StripAnsi(database().View())), want);
}

TEST_F(DialogTest, PlacedInTheMiddleOfItsArea) {
  Dialog d = launch();
  // The dialog is 50 columns by 4 rows, so an area of 60 by 10 leaves 5 columns on each side and 3
  // rows above. Row 2 is therefore still blank and the prompt starts in row 3.
  d.SetSize(60, 10);
  auto lines = SplitLines(StripAnsi(d.View()));
  ASSERT_EQ(lines.size(), 10u);
  for (const auto& l : lines) EXPECT_EQ(StringWidth(l), 60);
  EXPECT_EQ(lines[2], sp(60));
  EXPECT_EQ(lines[3], sp(5) + "Do you want to launch the appropriate CLI program " + sp(5));
  // Smaller than the dialog: drawn as it is, never cut or broken.
  d.SetSize(10, 2);
  EXPECT_EQ(SplitLines(StripAnsi(d.View())).size(), 4u);
}

TEST_F(DialogTest, SubmittedOnlyForEnter) {
  EXPECT_TRUE(Dialog::Submitted(KeyFromString("enter")));
  for (const char* k : {"a", "esc", "left", "ctrl+c", " "}) EXPECT_FALSE(Dialog::Submitted(KeyFromString(k))) << k;
  EXPECT_FALSE(Dialog::Submitted(WindowSizeMsg{}));
  // An empty message holds no key at all, and Submitted has to cope with that.
  EXPECT_FALSE(Dialog::Submitted(Msg()));
}

TEST_F(DialogTest, InputOnlyWhenShown) {
  Dialog without = launch();
  // The text is accepted without complaint but must not come back from a dialog that shows no
  // input.
  without.SetInput("x");
  EXPECT_EQ(without.Input(), "");
  EXPECT_FALSE(without.Init());
  EXPECT_FALSE(without.Focus());
  Dialog with = Dialog::New("Enter database", "postgres", "mydb", "Ok", "Cancel", 0, 0, true);
  EXPECT_EQ(with.Input(), "mydb");
  with.SetInput("other");
  EXPECT_EQ(with.Input(), "other");
  Cmd init = with.Init();
  ASSERT_TRUE(init);
  // The command only stands for work to do; calling it yields the message that starts the
  // blinking.
  EXPECT_TRUE(init().Is<InitialBlinkMsg>());
}

TEST_F(DialogTest, KeysReachTheFocusedInputAndResetKeepsSelection) {
  Dialog d = database();
  d.Update(KeyFromString("a"));  // not focused yet
  EXPECT_EQ(d.Input(), "");
  EXPECT_TRUE(d.Focus());
  // After d and b the cursor is at the end, and left puts it between the two letters, which is why
  // the x typed next lands in the middle.
  for (const char* k : {"d", "b", "left"}) d.Update(KeyFromString(k));
  EXPECT_EQ(d.Input(), "db");
  EXPECT_TRUE(d.OkSelected());  // the arrow also toggled
  d.Update(KeyFromString("x"));  // the arrow moved the cursor too
  EXPECT_EQ(d.Input(), "dxb");
  d.Reset();
  EXPECT_EQ(d.Input(), "");
  EXPECT_TRUE(d.OkSelected());
  // Typing still works without another call to Focus, so Reset must leave the focus as it was.
  d.Update(KeyFromString("z"));
  EXPECT_EQ(d.Input(), "z");
  d.Blur();
  d.Update(KeyFromString("q"));
  EXPECT_EQ(d.Input(), "z");
}

TEST(DialogKeys, LeftAndRightBindings) {
  auto k = DialogKeys();
  EXPECT_EQ(k.Left.Keys(), std::vector<std::string>{"left"});
  EXPECT_EQ(k.Left.Help().Key, "←");
  EXPECT_EQ(k.Left.Help().Desc, "move left");
  EXPECT_EQ(k.Right.Keys(), std::vector<std::string>{"right"});
  EXPECT_EQ(k.Right.Help().Key, "→");
  EXPECT_EQ(k.Right.Help().Desc, "move right");
}

}  // namespace
}  // namespace ombrix::tui
