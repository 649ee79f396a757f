#include "cli/prompt.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace ombrix::cli {
namespace {

TEST(Prompt, AnswersThatAccept) {
  struct Case {
    const char* answer;
    bool defaultYes;
    bool accepts;
  } cases[] = {
      {"", true, true},   {"y", true, true},   {"Y", true, true},  {"y\r", true, true}, {"n", true, false},
      {"N", true, false}, {"yes", true, false}, {" ", true, false}, {"", false, false},  {"y", false, true},
  };
  for (auto& c : cases) EXPECT_EQ(acceptsAnswer(c.answer, c.defaultYes), c.accepts) << '"' << c.answer << '"';
}

// Standard input replaced by a pipe holding `input` for the duration of one question.
Status confirmWithInput(const std::string& input) {
  int p[2];
  if (::pipe(p) != 0) return fail("pipe");
  (void)!::write(p[1], input.data(), input.size());
  ::close(p[1]);
  int saved = ::dup(STDIN_FILENO);
  ::dup2(p[0], STDIN_FILENO);
  ::close(p[0]);
  auto st = TerminalPrompt().Confirm("Proceed", true);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  return st;
}

TEST(Prompt, ReadsOneLineFromStandardInput) {
  EXPECT_TRUE(confirmWithInput("\n"));
  EXPECT_TRUE(confirmWithInput("y\nmore"));
  EXPECT_FALSE(confirmWithInput("n\n"));
  // The end of input is an interrupt, not a default answer.
  EXPECT_FALSE(confirmWithInput(""));
  EXPECT_FALSE(confirmWithInput("y"));
}

}  // namespace
}  // namespace ombrix::cli
