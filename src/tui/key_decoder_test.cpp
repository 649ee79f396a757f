/*
 * Checks the decoder and the key names together by comparing decoded keys through String(). The
 * cases cover complete input, sequences cut between two Feed calls, and the Escape that needs a
 * Flush. The last test ties names to bindings.
 */
#include <gtest/gtest.h>

#include "tui/binding.h"
#include "tui/key_decoder.h"

namespace ombrix::tui {
namespace {

// Comparing names instead of structs keeps the expected values readable and exercises String() as
// well.
std::vector<std::string> names(const std::vector<KeyMsg>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k.String());
  return out;
}

TEST(KeyDecoder, Table) {
  struct Case {
    std::string bytes;
    std::vector<std::string> want;
  } cases[] = {
      {"\r", {"enter"}},
      {"\x7f", {"backspace"}},
      {"\x08", {"backspace"}},
      {"\t", {"tab"}},
      {"\x1b[Z", {"shift+tab"}},
      {"\x03", {"ctrl+c"}},
      {"\x01\x1a", {"ctrl+a", "ctrl+z"}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"\x1bOA\x1bOD", {"up", "left"}},  // application cursor mode
      {"\x1b[1;5C\x1b[1;2D\x1b[1;3A", {"ctrl+right", "shift+left", "alt+up"}},
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~", {"home", "end", "home", "end"}},
      {"\x1b[3~\x1b[5~\x1b[6~\x1b[2~", {"delete", "pgup", "pgdown", "insert"}},
      {"\x1bOP\x1b[15~\x1b[24~", {"f1", "f5", "f12"}},
      {"q", {"q"}},
      {" ", {" "}},
      {"ab", {"a", "b"}},
      {"日本", {"日", "本"}},
      {"é", {"é"}},
      {"\x1bx", {"alt+x"}},
      {"\x1b\x7f", {"alt+backspace"}},
      {"\x1b\x1b", {"esc"}},  // the second waits: it may start a sequence
      // Not keys: reports and strings from the terminal are skipped.
      {"\x1b[12;40R", {}},
      {"\x1b]11;rgb:0000/0000/0000\x07", {}},
      {"\x1b[I\x1b[O", {}},
      {"a\xff" "b", {"a", "b"}},
  };
  // A new decoder per case keeps leftovers, such as the second Escape of "\x1b\x1b", out of the
  // next one.
  for (const auto& c : cases) {
    KeyDecoder d;
    EXPECT_EQ(names(d.Feed(c.bytes)), c.want) << testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoder, SplitSequencesWaitForTheRest) {
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("\x1b[").empty());
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(names(d.Feed("A")), std::vector<std::string>{"up"});
  // Two of the character's three bytes give no key; the third completes it.
  EXPECT_TRUE(d.Feed("\xe6\x97").empty());
  EXPECT_EQ(names(d.Feed("\xa5")), std::vector<std::string>{"日"});
  EXPECT_FALSE(d.Pending());
}

TEST(KeyDecoder, LoneEscapeIsEscapeAfterFlush) {
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("\x1b").empty());
  EXPECT_EQ(names(d.Flush()), std::vector<std::string>{"esc"});
  EXPECT_FALSE(d.Pending());
  // The second Escape settles the first as a key, then waits for its own Flush.
  EXPECT_EQ(names(d.Feed("\x1b\x1b")), std::vector<std::string>{"esc"});
  EXPECT_EQ(names(d.Flush()), std::vector<std::string>{"esc"});
}

TEST(KeyNames, RoundTripAndBindings) {
  // Each name must survive parsing and printing unchanged, named keys with modifiers included.
  for (const char* name : {"enter", "ctrl+c", "alt+x", "q", " ", "shift+tab", "ctrl+up", "alt+left", "日"}) {
    EXPECT_EQ(KeyFromString(name).String(), name);
  }
  Binding quit({"q", "esc"}, "q", "quit");
  EXPECT_TRUE(Matches(KeyFromString("q"), quit));
  EXPECT_TRUE(Matches(Msg(KeyFromString("esc")), quit));
  // Bindings tell upper case from lower case.
  EXPECT_FALSE(Matches(KeyFromString("Q"), quit));
  // A message that is not a key press matches no binding.
  EXPECT_FALSE(Matches(Msg(WindowSizeMsg{}), quit));
  // Disabling a binding stops it from matching even though its keys stay the same.
  quit.SetEnabled(false);
  EXPECT_FALSE(Matches(KeyFromString("q"), quit));
  EXPECT_FALSE(Binding().Enabled());
}

}  // namespace
}  // namespace ombrix::tui
