/*
 * Checks that an SSH config text can be parsed, edited and rendered without disturbing what was
 * not edited, and that arguments are split and quoted so that they read back the same. Three tests
 * share one awkward sample, kOdd, and address its lines by zero-based index, so a line added or
 * removed there shifts the numbers expected further down. The others use small tables of inputs
 * with the exact arguments or error text they must give.
 */
#include "clientconfig/ssh_config_document.h"

#include <gtest/gtest.h>

namespace ombrix::clientconfig::ssh {
namespace {

// Mixes both kinds of line break and several separators, and leaves the last line unterminated.
// The text has 12 lines: the first Host header is index 3, the Match header 8 and the last Host
// header 10.
const std::string kOdd =
    "# leading comment\r\n"
    "\r\n"
    "ServerAliveInterval=30\n"
    "Host  db\t\"quoted name\"  # trailing\n"
    "\tHostName = db.example   \n"
    "    Port=22\n"
    "  User    alice\n"
    "   # indented comment\n"
    "Match host \"*.corp\" exec \"test -f /x\"\n"
    "  ProxyJump bastion\n"
    "HOST second\n"
    "  IdentityFile ~/.ssh/id x";

TEST(SSHConfigDocumentTest, WritesUntouchedTextBackByteForByte) {
  for (std::string text : {kOdd, std::string(), std::string("\n\n"), std::string("Host a\n")}) {
    auto doc = SSHConfigDocument::Parse(text);
    ASSERT_TRUE(doc) << doc.error().text();
    EXPECT_EQ(doc->Render(), text);
  }
}

TEST(SSHConfigDocumentTest, FindsBlocksAndTheirPatterns) {
  auto doc = SSHConfigDocument::Parse(kOdd);
  ASSERT_TRUE(doc);
  auto blocks = doc->Blocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].kind, SSHConfigDocument::BlockKind::Host);
  EXPECT_EQ(blocks[0].header, 3u);
  EXPECT_EQ(blocks[0].end, 8u);
  EXPECT_EQ(blocks[0].patterns, (std::vector<std::string>{"db", "quoted name"}));
  EXPECT_EQ(blocks[1].kind, SSHConfigDocument::BlockKind::Match);
  EXPECT_EQ(blocks[1].end, 10u);
  EXPECT_EQ(blocks[2].patterns, (std::vector<std::string>{"second"}));
  EXPECT_EQ(blocks[2].end, 12u);
  const auto& hostName = doc->Lines()[4];
  EXPECT_EQ(hostName.indent, "\t");
  EXPECT_EQ(hostName.keyword, "HostName");
  EXPECT_EQ(hostName.separator, " = ");
  EXPECT_EQ(hostName.value, "db.example");
}

TEST(SSHConfigDocumentTest, ChangedLinesKeepIndentationAndSeparator) {
  auto doc = SSHConfigDocument::Parse(kOdd);
  ASSERT_TRUE(doc);
  doc->SetValue(4, "other.example");
  doc->SetValue(5, "2222");
  doc->RemoveLine(6);
  doc->AppendLine("  ", "User", "bob");
  std::string want = kOdd;
  // 26, 12 and 16 are the full lengths of the old lines with their line break. The blanks after
  // db.example go too, since a changed line is rebuilt from its parts.
  want.replace(want.find("\tHostName = db.example   \n"), 26, "\tHostName = other.example\n");
  want.replace(want.find("    Port=22\n"), 12, "    Port=2222\n");
  want.erase(want.find("  User    alice\n"), 16);
  // The sample ends without a line break, so appending has to end that line first.
  want += "\n  User bob\n";
  EXPECT_EQ(doc->Render(), want);
}

TEST(SSHConfigDocumentTest, RejectsWhatTheClientRejects) {
  // The NUL case passes its length, 18, because a plain literal would end the string at the NUL.
  struct Case {
    std::string text, error;
  } cases[] = {
      {"Host a\n  HostName \"open\n", "f line 2: invalid quotes"},
      {"Host a\n  Port\n", "f line 2: no argument after keyword \"Port\""},
      {"Host a\n  Port   \t\n", "f line 2: no argument after keyword \"Port\""},
      {"= x\n", "f line 1: missing keyword"},
      {std::string("Host a\n  User b\0c\n", 18), "f line 2: contains a NUL byte"},
  };
  for (const auto& c : cases) {
    auto doc = SSHConfigDocument::Parse(c.text, "f");
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().text(), c.error);
  }
}

TEST(SSHConfigDocumentTest, SplitsArgumentsAsTheClientDoes) {
  struct Case {
    std::string text;
    std::vector<std::string> args;
  } cases[] = {
      {"a b\tc", {"a", "b", "c"}},
      {"\"a b\" 'c d'", {"a b", "c d"}},
      {"a\\ b \"q\\\"x\" \\\\", {"a b", "q\"x", "\\"}},
      {"a #comment b", {"a"}},
      {"a#b", {"a#b"}},
      {"\"\"", {""}},
      {"x\"y z\"w", {"xy zw"}},
  };
  for (const auto& c : cases) {
    auto args = SplitArguments(c.text);
    ASSERT_TRUE(args) << c.text;
    EXPECT_EQ(*args, c.args) << c.text;
  }
  EXPECT_FALSE(SplitArguments("a \"b"));
  EXPECT_FALSE(SplitArguments("'b"));
}

// "#hash" would start a comment and the empty value would vanish if they were written without
// quotes.
TEST(SSHConfigDocumentTest, QuotedArgumentsReadBackWhole) {
  for (std::string value : {"plain", "/home/a b/id_rsa", "q\"uote", "back\\slash", "#hash", "", "it's"}) {
    auto args = SplitArguments(QuoteArgument(value));
    ASSERT_TRUE(args) << value;
    EXPECT_EQ(*args, std::vector<std::string>{value}) << QuoteArgument(value);
  }
  EXPECT_EQ(QuoteArgument("conn.example"), "conn.example");
}

}  // namespace
}  // namespace ombrix::clientconfig::ssh
