/*
 * Checks that dark or light is told correctly from COLORFGBG values and colour replies, and that a
 * query separates the terminal's answers from typed keys. The query tests replace the terminal
 * with two socket pairs, one for questions and one for answers.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tui/background.h"

namespace ombrix::tui {
namespace {

TEST(Background, ColorFgBg) {
  EXPECT_EQ(DarkFromColorFgBg("15;0"), true);
  EXPECT_EQ(DarkFromColorFgBg("0;15"), false);
  // The middle field is skipped and the last one decides. 7 counts as light and 8, on the next
  // line, as dark, so the rule is no plain threshold.
  EXPECT_EQ(DarkFromColorFgBg("0;default;7"), false);
  EXPECT_EQ(DarkFromColorFgBg("7;8"), true);
  EXPECT_EQ(DarkFromColorFgBg("15;default"), std::nullopt);
  EXPECT_EQ(DarkFromColorFgBg("garbage"), std::nullopt);
  EXPECT_EQ(DarkFromColorFgBg("0;99"), std::nullopt);
}

TEST(Background, ReplyToColourQuery) {
  EXPECT_EQ(DarkFromBackgroundReply("\x1b]11;rgb:0000/0000/0000\x1b\\"), true);
  EXPECT_EQ(DarkFromBackgroundReply("\x1b]11;rgb:ffff/ffff/ffff\x07"), false);
  // Two-digit channels must be scaled by their own width: fd out of ff is nearly full, but would
  // look almost black if taken as a 16-bit value.
  EXPECT_EQ(DarkFromBackgroundReply("\x1b]11;rgb:fd/f6/e3\x07"), false);  // solarized light
  EXPECT_EQ(DarkFromBackgroundReply("\x1b]11;rgb:2828/2c2c/3434\x07"), true);
  EXPECT_EQ(DarkFromBackgroundReply("\x1b]11;rgb:zz/00/00\x07"), std::nullopt);
  EXPECT_EQ(DarkFromBackgroundReply("nothing"), std::nullopt);
}

TEST(Background, QueryReadsBothAnswersAndKeepsOtherInput) {
  int term[2], app[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, term), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, app), 0);
  // A fake terminal: reads the questions and answers them, with a key typed in between.
  std::thread peer([&] {
    char buf[64];
    [[maybe_unused]] auto n = ::read(term[1], buf, sizeof buf);
    std::string reply = "\x1b]11;rgb:ffff/ffff/ffff\x1b\\q\x1b[5;1R";
    [[maybe_unused]] auto w = ::write(app[1], reply.data(), reply.size());
  });
  auto q = QueryBackground(app[0], term[0], std::chrono::seconds(5));
  // Joined before the descriptors are closed, because the thread still uses them.
  peer.join();
  EXPECT_EQ(q.Dark, false);
  EXPECT_EQ(q.Leftover, "q");
  for (int fd : {term[0], term[1], app[0], app[1]}) ::close(fd);
}

TEST(Background, SilentTerminalGivesNoAnswer) {
  int term[2], app[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, term), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, app), 0);
  // Nothing is ever written to app[1], so the wait has to end by the timeout.
  auto q = QueryBackground(app[0], term[0], std::chrono::milliseconds(50));
  EXPECT_EQ(q.Dark, std::nullopt);
  EXPECT_EQ(q.Leftover, "");
  for (int fd : {term[0], term[1], app[0], app[1]}) ::close(fd);
}

}  // namespace
}  // namespace ombrix::tui
