/*
 * Feeds keys and blink ticks to a text input through Update, then checks its value, cursor
 * position and rendered view. Checks on visible text strip the escapes first, while checks on the
 * cursor search the raw view for reverse video. Steps within a test share one input, so later
 * expectations depend on the keys sent before them.
 */
#include <gtest/gtest.h>

#include "tui/ansi.h"
#include "tui/key.h"
#include "tui/text_input.h"

namespace ombrix::tui {
namespace {

void type(TextInput& in, std::initializer_list<const char*> keys) {
  for (const char* k : keys) in.Update(KeyFromString(k));
}

TEST(TextInput, EditingKeys) {
  TextInput in;
  in.Focus();
  // The second l goes in before the o, which makes hello; the > typed at the start leaves the
  // cursor at 1.
  type(in, {"h", "e", "l", "o", "left", "l", "end", "!", "home", ">"});
  EXPECT_EQ(in.Value(), ">hello!");
  EXPECT_EQ(in.Position(), 1);
  // Delete takes the h after the cursor, right steps over the e, and backspace then removes that
  // e.
  type(in, {"delete", "right", "backspace"});
  EXPECT_EQ(in.Value(), ">llo!");
  type(in, {"ctrl+e", " ", "w", "o", "r", "l", "d", "ctrl+w"});
  EXPECT_EQ(in.Value(), ">llo! ");
  type(in, {"ctrl+a", "ctrl+k"});
  EXPECT_EQ(in.Value(), "");
  // Each of these characters is three bytes in UTF-8, yet one left and one backspace must act on a
  // whole character.
  type(in, {"日", "本", "left", "backspace"});
  EXPECT_EQ(in.Value(), "本");
  EXPECT_EQ(in.Position(), 0);
}

TEST(TextInput, UnfocusedIgnoresKeysAndLimitHolds) {
  TextInput in;
  type(in, {"a"});
  EXPECT_EQ(in.Value(), "");
  in.CharLimit = 3;
  in.Focus();
  type(in, {"a", "b", "c", "d"});
  EXPECT_EQ(in.Value(), "abc");
  in.SetValue("x\ny");
  EXPECT_EQ(in.Value(), "xy");
  EXPECT_EQ(in.Position(), 2);
  in.Reset();
  EXPECT_EQ(in.Value(), "");
  EXPECT_EQ(in.Position(), 0);
}

TEST(TextInput, ViewShowsPromptPlaceholderAndCursor) {
  TextInput in;
  in.Placeholder = "postgres";
  EXPECT_EQ(StripAnsi(in.View()), "> postgres");
  in.Focus();
  // The cursor sits on the placeholder's first letter, in reverse video.
  EXPECT_NE(in.View().find("\x1b[7mp\x1b[0m"), std::string::npos);
  in.SetValue("db");
  EXPECT_EQ(StripAnsi(in.View()), "> db ");
  EXPECT_NE(in.View().find("\x1b[7m \x1b[0m"), std::string::npos);
  in.SetCursor(0);
  EXPECT_NE(in.View().find("\x1b[7md\x1b[0m"), std::string::npos);
  in.Blur();
  EXPECT_EQ(in.View().find("\x1b[7m"), std::string::npos);
}

TEST(TextInput, WidthScrollsToKeepTheCursorVisible) {
  TextInput in;
  in.Prompt = "";
  in.Width = 5;
  in.Focus();
  // The cursor past the last letter needs a cell of its own, so only four letters fit in the five
  // cells.
  in.SetValue("abcdefghij");
  EXPECT_EQ(StripAnsi(in.View()), "ghij ");
  in.SetCursor(0);
  EXPECT_EQ(StripAnsi(in.View()), "abcde");
}

TEST(TextInput, BlinkTogglesOnlyForItsOwnTicks) {
  TextInput in;
  in.BlinkInterval = std::chrono::milliseconds(1);
  EXPECT_FALSE(in.Update(Blink()));  // not focused: no blinking
  Cmd tick = in.Focus();
  ASSERT_TRUE(tick);
  Msg m = tick();
  ASSERT_TRUE(m.Is<CursorBlinkMsg>());
  EXPECT_TRUE(in.Update(m));  // cursor hidden, next tick scheduled
  EXPECT_EQ(in.View().find("\x1b[7m"), std::string::npos);
  EXPECT_FALSE(in.Update(m));  // a stale tick is ignored
  EXPECT_FALSE(in.Update(CursorBlinkMsg{m.As<CursorBlinkMsg>()->ID + 1000, 0}));
  // Typing shows the cursor again.
  in.Update(KeyFromString("a"));
  EXPECT_NE(in.View().find("\x1b[7m"), std::string::npos);
}

}  // namespace
}  // namespace ombrix::tui
