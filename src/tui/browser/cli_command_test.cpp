/*
 * Checks shell quoting against a real shell, and checks what happens when a client program is
 * found or missing. The lookup and the clipboard are replaced by lambdas, so these cases do not
 * depend on what is installed.
 */
#include "tui/browser/cli_command.h"

#include <gtest/gtest.h>

#include "core/process.h"
#include "tui/exec.h"

namespace ombrix::tui::browser {
namespace {

TEST(ShellQuote, LeavesSafeWordsAndQuotesTheRest) {
  // The third row holds every punctuation character that may stay unquoted; the rows after it each
  // need quotes for a different reason.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "''"},
      {"mydb", "mydb"},
      {"user@host:5432,a.b/c-d_e%f+g=h", "user@host:5432,a.b/c-d_e%f+g=h"},
      {"my db", "'my db'"},
      {"it's", "'it'\"'\"'s'"},
      {"$HOME;rm -rf ~", "'$HOME;rm -rf ~'"},
      {"ü", "'ü'"},
      {"a\nb", "'a\nb'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShellQuote(c.in), c.out) << c.in;
    // A real shell reads each one back as the one argument it was.
    auto r = process::run({"sh", "-c", "printf '[%s]' " + ShellQuote(c.in)});
    ASSERT_TRUE(r);
    // printf repeats its format for each argument, so a word split in two would print as [my][db]
    // and fail here.
    EXPECT_EQ(r->out, "[" + c.in + "]");
  }
  EXPECT_EQ(ShellCommandLine("psql", {"-d", "my db", "-h", "localhost", "-p", "5432"}),
            "psql -d 'my db' -h localhost -p 5432");
}

TEST(CheckCliCommand, AProgramOnThePathRunsInTheTerminal) {
  ProgramEnv env{[](const std::string& p) { return p == "psql"; }, {}};
  auto cmd = checkCliCommand(env, "psql", {"-d", "x"});
  ASSERT_TRUE(cmd) << cmd.error().text();
  // Calling the command yields an ExecMsg that describes the run, so the test can inspect it
  // without starting psql.
  Msg m = (*cmd)();
  const auto* e = m.As<ExecMsg>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Argv, (std::vector<std::string>{"psql", "-d", "x"}));
  // Done is called by hand, as if the program had ended: a failure must carry its error over, and
  // a success must leave err empty.
  Msg done = e->Done(fail("exit status 2"));
  ASSERT_TRUE(done.Is<ProgramFinishedMsg>());
  EXPECT_EQ(done.As<ProgramFinishedMsg>()->err->text(), "exit status 2");
  EXPECT_FALSE(e->Done(Status{}).As<ProgramFinishedMsg>()->err);
}

TEST(CheckCliCommand, AMissingProgramPutsTheCommandLineOnTheClipboardOrInTheText) {
  std::string copied;
  auto missing = [](const std::string&) { return false; };
  ProgramEnv withClipboard{missing, [&](const std::string& t) -> Status {
                             copied = t;
                             return {};
                           }};
  auto r = checkCliCommand(withClipboard, "psql", {"-d", "mydb", "-h", "localhost", "-p", "5432"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "'psql' not found in PATH; the full command has been copied to your clipboard to run in your terminal");
  EXPECT_EQ(copied, "psql -d mydb -h localhost -p 5432");

  ProgramEnv brokenClipboard{missing, [](const std::string&) -> Status { return fail("clipboard unavailable"); }};
  ProgramEnv noClipboard{missing, {}};
  // A clipboard that fails must lead to the same text as none at all.
  for (const auto* env : {&brokenClipboard, &noClipboard}) {
    auto r2 = checkCliCommand(*env, "ssh", {"ombrix-my host"});
    ASSERT_FALSE(r2);
    // The argument's own quotes sit inside those of the message, hence the two at the end; the
    // command itself is ssh 'ombrix-my host'.
    EXPECT_EQ(r2.error().text(),
              "'ssh' not found in PATH; please use 'ssh 'ombrix-my host'' to run the program in your terminal");
  }
}

TEST(CheckCliCommand, TheDefaultLooksAtThePath) {
  auto env = DefaultProgramEnv();
  EXPECT_TRUE(env.FindProgram("sh"));
  EXPECT_FALSE(env.FindProgram("ombrix-no-such-program-here"));
  EXPECT_FALSE(env.Clipboard);
}

}  // namespace
}  // namespace ombrix::tui::browser
