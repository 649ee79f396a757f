#include <gtest/gtest.h>

#include "tui/ansi.h"
#include "tui/utf8.h"
#include "tui/width.h"
#include "tui/wrap.h"

namespace ombrix::tui {
namespace {

TEST(Width, CellsOfTextTable) {
  struct Case {
    const char* text;
    int cells;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"日本語", 6},                // CJK ideographs are wide
      {"e\u0301", 1},               // e + combining acute accent
      {"a\u200Bb", 2},              // zero-width space
      {"한국", 4},                  // Hangul syllables
      {"\u1100\u1161", 2},          // conjoining jamo: leading wide, vowel zero
      {"ｱ", 1},                     // halfwidth katakana stays narrow
      {"Ａ", 2},                    // fullwidth Latin
      {"🙂", 2},                    // emoji
      {"✔", 1},                     // dingbat without emoji presentation
      {"\x1b[1;38;2;1;2;3mhi\x1b[0m", 2},  // escapes take no room
      {"\x1b]8;;http://x\x07link\x1b]8;;\x07", 4},
      {"tab\t", 3},                 // control characters take none
  };
  for (const auto& c : cases) EXPECT_EQ(StringWidth(c.text), c.cells) << c.text;
}

TEST(Width, DecodesInvalidUtf8AsReplacement) {
  std::string s = "a\xff" "b\xe6\x97";  // stray byte, then a cut-off sequence
  auto runes = ToRunes(s);
  ASSERT_EQ(runes.size(), 5u);
  EXPECT_EQ(runes[1], kReplacementRune);
  EXPECT_EQ(runes[3], kReplacementRune);
  EXPECT_TRUE(EndsInPartialRune("x\xe6\x97"));
  EXPECT_FALSE(EndsInPartialRune("x\xe6\x97\xa5"));
  EXPECT_EQ(FromRunes(ToRunes("日本")), "日本");
}

TEST(Ansi, StripAndTruncateKeepEscapes) {
  EXPECT_EQ(StripAnsi("\x1b[4mab\x1b[0m c"), "ab c");
  EXPECT_EQ(Truncate("hello", 10), "hello");
  EXPECT_EQ(Truncate("hello world", 5, "…"), "hell…");
  // A wide character that does not fit whole is left out.
  EXPECT_EQ(Truncate("ab日本", 3), "ab");
  EXPECT_EQ(Truncate("ab日本", 4), "ab日");
  // The reset after the cut still comes out.
  EXPECT_EQ(Truncate("\x1b[1mabcdef\x1b[0m", 3), "\x1b[1mabc\x1b[0m");
  EXPECT_EQ(Truncate("abc", 0, "…"), "");
}

TEST(Wrap, BreaksAtSpacesAndInsideLongWords) {
  struct Case {
    const char* text;
    int width;
    const char* want;
  } cases[] = {
      {"the quick brown fox", 10, "the quick\nbrown fox"},
      {"the quick brown fox", 100, "the quick brown fox"},
      {"abcdefghij", 4, "abcd\nefgh\nij"},
      {"a\nb c", 1, "a\nb\nc"},
      {"  indented text", 8, "  \nindented\ntext"},
      {"日本語のテキスト", 6, "日本語\nのテキ\nスト"},
      {"ab 日本", 3, "ab\n日\n本"},
      {"x", 0, "x"},
      {"\x1b[1mbold\x1b[0m word", 5, "\x1b[1mbold\x1b[0m\nword"},
  };
  for (const auto& c : cases) EXPECT_EQ(Wrap(c.text, c.width), c.want) << c.text << " @" << c.width;
}

}  // namespace
}  // namespace ombrix::tui
