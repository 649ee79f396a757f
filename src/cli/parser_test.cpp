/*
 * Drives whole command lines through the parser and checks what was printed, what the action
 * received and whether the agent was opened. The CliTree tests use the command tree behind h.run,
 * while the CliParser tests use a small table whose probe action copies its Context into a Seen.
 * h.opened is the common witness: it stays 0 when the parser answers a line by itself and is 1
 * when the line got through to an action. Cases build their own Harness, so output and counts do
 * not carry over.
 */
#include "cli/parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/fake_runtime.h"

namespace ombrix::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::Harness;

TEST(CliTree, HelpListsEveryCommandInOrderWithoutAgent) {
  // An empty command line, a single-dash `-help` and the `help` command must all give the same
  // answer as `--help`.
  for (std::vector<std::string> words :
       {std::vector<std::string>{}, {"--help"}, {"-h"}, {"-help"}, {"help"}}) {
    Harness h;
    auto r = h.run(words);
    EXPECT_TRUE(r.status) << r.status.error().text();
    std::string out = h.out.str();
    EXPECT_THAT(out, HasSubstr("the Ombrix CLI and agent"));
    EXPECT_THAT(out, HasSubstr("Usage: ombrix"));
    // find returns npos, the largest size_t, for a missing name. A gap before `help` breaks one of
    // the comparisons, but a missing `help` would pass them, hence the separate check against
    // npos.
    auto at = [&](const char* s) { return out.find(s); };
    EXPECT_LT(at("\n  status "), at("\n  auth "));
    EXPECT_LT(at("\n  auth "), at("\n  version "));
    EXPECT_LT(at("\n  version "), at("\n  agent "));
    EXPECT_LT(at("\n  agent "), at("\n  help "));
    EXPECT_NE(at("\n  help "), std::string::npos);
    EXPECT_NE(at("-v,--version"), std::string::npos);
    EXPECT_EQ(h.opened, 0);
    EXPECT_THAT(h.agent->calls, IsEmpty());
  }
}

TEST(CliTree, VersionFlagPrintsNameAndVersion) {
  for (const char* flag : {"-v", "--version"}) {
    Harness h;
    EXPECT_TRUE(h.run({flag}).status);
    EXPECT_EQ(h.out.str(), "ombrix version 0.5.5\n");
    EXPECT_EQ(h.opened, 0);
  }
}

TEST(CliTree, GroupWithoutSubcommandShowsItsHelpAndCallsNothing) {
  Harness h;
  // With the agent down, going on to contact it would print a warning, so the empty error stream
  // shows that the group stopped at its help.
  h.agentRunning = false;
  EXPECT_TRUE(h.run({"status"}).status);
  EXPECT_THAT(h.out.str(), HasSubstr("Usage: ombrix status"));
  EXPECT_THAT(h.out.str(), HasSubstr("check-version"));
  EXPECT_EQ(h.err.str(), "");
  EXPECT_EQ(h.opened, 0);

  Harness a;
  EXPECT_TRUE(a.run({"auth"}).status);
  std::string out = a.out.str();
  std::vector<std::size_t> at;
  for (const char* sub : {"\n  login ", "\n  logout ", "\n  whoami ", "\n  token ", "\n  credentials ", "\n  status "})
    at.push_back(out.find(sub));
  // A name missing from the middle gives npos followed by a smaller position, which is not sorted.
  // A missing last name would keep the order, so it is checked by itself.
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << out;
  EXPECT_EQ(at.back() == std::string::npos, false) << out;
}

// The topic form and the flag form must both print the full command path. `=text` and `=10s` are
// defaults as the help shows them.
TEST(CliTree, HelpOfOneCommandShowsFlagsDefaultsAndPath) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> shown;
  } cases[] = {
      {{"help", "auth", "credentials"},
       {"Usage: ombrix auth credentials", "Print the credentials for use with Ombrix Connectors", "-o,--output",
        "=text", "Output format. One of: text, kubernetes, json", "--hashed"}},
      {{"auth", "login", "--help"}, {"Usage: ombrix auth login", "-y,--yes", "Login to Ombrix"}},
      {{"agent", "-h"}, {"--headless", "--timeout", "=10s", "Set the API timeout duration"}},
      {{"auth", "status", "--help"}, {"--success-message", "--failure-message"}},
  };
  for (auto& c : cases) {
    Harness h;
    EXPECT_TRUE(h.run(c.words).status);
    for (auto& s : c.shown) EXPECT_THAT(h.out.str(), HasSubstr(s)) << c.words.back();
    EXPECT_EQ(h.opened, 0);
  }
}

// Only the commands that hand their words to another program take whatever follows.
TEST(CliTree, CommandsRefuseUnknownFlagsAndSurplusArgumentsUnlessTheyPassThemOn) {
  struct Case {
    std::vector<std::string> words;
    std::string refused;  // empty: accepted by the parser
  } cases[] = {
      {{"connect", "pg1", "--no-such-flag"}, "--no-such-flag"},
      {{"connect", "pg1", "pg2"}, "pg2"},
      {{"disconnect", "pg1", "pg2"}, "pg2"},
      {{"ls", "all"}, "all"},
      {{"ls", "-o", "jsonl", "--wide"}, "--wide"},
      {{"version", "now"}, "now"},
      {{"auth", "logout", "--all"}, "--all"},
      {{"status", "check-version", "x"}, "x"},
      {{"agent", "--headless", "x"}, "x"},
      {{"decrypt", "-c", "x", "y"}, "y"},
      {{"s3", "ls", "s3://b", "--recursive"}, ""},
      {{"s3api", "list-buckets", "--query", "x"}, ""},
      {{"dynamodb", "tbl", "scan", "--bogus"}, ""},
      {{"ssh", "--connector-hostname", "h", "box", "-v"}, ""},
  };
  for (auto& c : cases) {
    Harness h;
    h.agentRunning = false;
    auto r = h.run(c.words);
    std::string label = ::testing::PrintToString(c.words);
    if (c.refused.empty()) {
      // Being opened once shows that the parser let the line through. The action's own result is
      // not checked, since it may fail with no agent running.
      EXPECT_EQ(h.opened, 1) << label << h.err.str();
      continue;
    }
    EXPECT_FALSE(r.status) << label;
    EXPECT_FALSE(r.exitCode) << label;
    // The refused word must follow the colon directly, so it has to be the first one reported and
    // not just appear somewhere in the text.
    EXPECT_THAT(h.err.str(), HasSubstr("not expected: " + c.refused)) << label;
    EXPECT_EQ(h.opened, 0) << label;
  }
}

// `nope` parses, because help topics are free words; the failure comes from the later walk through
// the command tree.
TEST(CliTree, UnknownHelpTopicFails) {
  Harness h;
  EXPECT_FALSE(h.run({"help", "nope"}).status);
  EXPECT_THAT(h.err.str(), HasSubstr("No help topic for 'nope'"));
}

// A table of its own, to exercise flag kinds, aliases and positional arguments.
struct Seen {
  std::vector<std::string> args;
  std::map<std::string, std::string> values;
  // Follows the order in which the probe asks for the names, not their order on the command line.
  std::vector<std::string> set;
  int runs = 0;
};

// The probe action holds `seen` by reference, so the caller's Seen must outlive the run. `connect`
// takes one positional, `pass` hands its words on, `policy` has no action but a subcommand with a
// required flag, and the last two end in an exit code and an exception.
std::vector<Command> probeTable(Seen& seen) {
  Action record = [&seen](Context& c) -> CommandStatus {
    ++seen.runs;
    seen.args = c.Args();
    // One action serves several commands, so it also asks for names that some of them do not
    // define. The cases compare just the values they list.
    for (auto* name : {"connector-name", "port", "dry", "wait", "inputs"}) {
      seen.values[name] = c.String(name);
      if (c.IsSet(name)) seen.set.push_back(name);
    }
    // The count is in milliseconds: 1m30s gives 90000.
    if (c.IsSet("wait")) seen.values["wait-ms"] = std::to_string(c.Duration("wait").count());
    return {};
  };
  return {
      {"connect",
       "Connect to a resource",
       {{"connector-name", {"sidecar-name"}, FlagKind::Text, "", "Define the Connector's name."},
        {"port", {}, FlagKind::Int64, "0", "Listening port"},
        {"dry", {"d"}, FlagKind::Bool, "", "Dry run"},
        {"wait", {}, FlagKind::Duration, "", "Wait"}},
       record,
       {},
       1},
      {"pass",
       "Hands its arguments on",
       {{"port", {}, FlagKind::Int64, "0", "Listening port"}, {"dry", {"d"}, FlagKind::Bool, "", "Dry run"}},
       record,
       {},
       0,
       true},
      {"policy",
       "Interact with the Ombrix policy engine",
       {},
       nullptr,
       {{"evaluate", "", {{"inputs", {"i"}, FlagKind::Text, "", "The policy inputs", true}}, record, {}, 1}}},
      {"fail", "", {}, [](Context&) -> CommandStatus { return exitError("custom failure", 7); }, {}},
      {"boom", "", {}, [](Context&) -> CommandStatus { throw std::runtime_error("boom"); }, {}},
  };
}

// Run skips the first word as the program name, so one is put in front. The temporary table lives
// until Run returns, which covers the pointers the parser keeps into it.
Outcome runProbe(Harness& h, Seen& seen, std::vector<std::string> words) {
  words.insert(words.begin(), "ombrix");
  return Run(probeTable(seen), words, h.rt);
}

// An accepted line must run its action once. With `--port 1 pg1 --port=2` the last value wins, so
// port is 2 and is listed once in `set`. `-sidecar-name c3` shows that a long alias also works
// with one dash, and that its value is stored under the main name `connector-name`.
TEST(CliParser, FlagsBeforeAndAfterPositionalsOrBeforeOnlyWhenPassedOn) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> args;
    std::map<std::string, std::string> values;
    std::vector<std::string> set;
  } cases[] = {
      {{"connect", "pg1"}, {"pg1"}, {{"port", "0"}, {"dry", "false"}}, {}},
      {{"connect", "--connector-name", "c1", "pg1"}, {"pg1"}, {{"connector-name", "c1"}}, {"connector-name"}},
      {{"connect", "--sidecar-name=c2", "pg1"}, {"pg1"}, {{"connector-name", "c2"}}, {"connector-name"}},
      {{"connect", "-sidecar-name", "c3", "pg1"}, {"pg1"}, {{"connector-name", "c3"}}, {"connector-name"}},
      {{"connect", "--port", "7000", "-d", "pg1"}, {"pg1"}, {{"port", "7000"}, {"dry", "true"}}, {"port", "dry"}},
      {{"connect", "--dry=false", "pg1"}, {"pg1"}, {{"dry", "false"}}, {"dry"}},
      {{"connect", "--wait", "1m30s"}, {}, {{"wait-ms", "90000"}}, {"wait"}},
      // Flags after the positional count as well; after "--" nothing is a flag.
      {{"connect", "pg1", "--port", "7777", "-d"}, {"pg1"}, {{"port", "7777"}, {"dry", "true"}}, {"port", "dry"}},
      {{"connect", "--port", "1", "pg1", "--port=2"}, {"pg1"}, {{"port", "2"}}, {"port"}},
      {{"connect", "--", "--port"}, {"--port"}, {{"port", "0"}}, {}},
      {{"connect", "-"}, {"-"}, {}, {}},
      {{"policy", "evaluate", "extra", "-i", "{}"}, {"extra"}, {{"inputs", "{}"}}, {"inputs"}},
      // A value that looks like a flag is still the value.
      {{"connect", "--connector-name", "-x", "pg1"}, {"pg1"}, {{"connector-name", "-x"}}, {"connector-name"}},
      // From the first positional on, dashes are the business of the program the words go to.
      {{"pass", "pg1", "--port", "1", "--bogus", "-h"}, {"pg1", "--port", "1", "--bogus", "-h"}, {{"port", "0"}}, {}},
      {{"pass", "--port", "7", "pg1"}, {"pg1"}, {{"port", "7"}}, {"port"}},
      {{"pass", "--", "--port", "x"}, {"--port", "x"}, {}, {}},
      {{"pass", "pg1", "--", "x"}, {"pg1", "--", "x"}, {}, {}},
      {{"pass", "-", "x"}, {"-", "x"}, {}, {}},
      // A positional that names another command is only a positional.
      {{"pass", "policy", "evaluate"}, {"policy", "evaluate"}, {}, {}},
  };
  for (auto& c : cases) {
    Harness h;
    Seen seen;
    auto r = runProbe(h, seen, c.words);
    std::string label = ::testing::PrintToString(c.words);
    ASSERT_TRUE(r.status) << label << ": " << r.status.error().text() << h.err.str();
    EXPECT_EQ(seen.runs, 1) << label;
    EXPECT_EQ(seen.args, c.args) << label;
    // Unlisted values are ignored here, whereas `set` is compared in full, so a flag wrongly
    // reported as given fails the case.
    for (auto& [k, v] : c.values) EXPECT_EQ(seen.values[k], v) << label << " " << k;
    EXPECT_EQ(seen.set, c.set) << label;
    EXPECT_EQ(h.opened, 1) << label;
  }
}

// The refusals come from different stages: unknown flags or commands, a missing or non-numeric
// value, the duration check, a missing required flag, and the count of surplus words after the
// parse. They must all end alike, as a plain failure with no action run.
TEST(CliParser, BadCommandLinesFailBeforeAnyAgentContact) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"connect", "--bogus", "pg1"}, "--bogus"},
      {{"connect", "-x"}, "-x"},
      {{"connect", "--port", "seven", "pg1"}, "seven"},
      {{"connect", "--port"}, "--port"},
      {{"connect", "--wait", "soon"}, "invalid duration"},
      {{"policy", "evaluate"}, "--inputs is required"},
      {{"policy", "nope"}, "nope"},
      {{"nope"}, "nope"},
      {{"--bogus", "connect"}, "--bogus"},
      // Flags after the positional are checked as well; surplus arguments are refused.
      {{"connect", "pg1", "--no-such-flag"}, "--no-such-flag"},
      {{"connect", "--port", "7777", "pg1", "-x"}, "-x"},
      {{"connect", "pg1", "extra"}, "extra"},
      {{"connect", "--", "a", "b"}, "b"},
      {{"policy", "evaluate", "-i", "{}", "a", "b"}, "b"},
  };
  for (auto& c : cases) {
    Harness h;
    // A line that got as far as the agent check would now print the warning, so its absence below
    // shows that the refusal came first.
    h.agentRunning = false;
    Seen seen;
    auto r = runProbe(h, seen, c.words);
    std::string label = ::testing::PrintToString(c.words);
    EXPECT_FALSE(r.status) << label;
    EXPECT_FALSE(r.exitCode) << label;
    EXPECT_THAT(h.err.str(), HasSubstr(c.message)) << label;
    EXPECT_THAT(h.err.str(), Not(HasSubstr("WARNING"))) << label;
    EXPECT_EQ(seen.runs, 0) << label;
    EXPECT_EQ(h.opened, 0) << label;
  }
}

// The comparison with the error stream is exact: the text appears once, without a prefix, and the
// 7 given to exitError comes back unchanged.
TEST(CliParser, ExitCodedFailureIsShownAndCarriesItsStatus) {
  Harness h;
  Seen seen;
  auto r = runProbe(h, seen, {"fail"});
  ASSERT_TRUE(r.exitCode);
  EXPECT_EQ(*r.exitCode, 7);
  EXPECT_EQ(h.err.str(), "custom failure\n");
}

// The exception leaves the action and is caught in Run, which puts its text into the returned
// error instead of letting it end the process.
TEST(CliParser, AnActionThatThrowsIsAnError) {
  Harness h;
  Seen seen;
  auto r = runProbe(h, seen, {"boom"});
  ASSERT_FALSE(r.status);
  EXPECT_THAT(r.status.error().text(), HasSubstr("boom"));
}

// The `agent --headless` case shows that a flag after the command name does not bring the warning
// back.
TEST(CliParser, WarnsOnceWhenTheAgentIsUnreachableExceptForTheAgentCommand) {
  struct Case {
    std::vector<std::string> words;
    bool running;
    bool warned;
  } cases[] = {
      {{"version"}, false, true},
      {{"auth", "token"}, false, true},
      {{"agent"}, false, false},
      {{"agent", "--headless"}, false, false},
      {{"version"}, true, false},
  };
  for (auto& c : cases) {
    Harness h;
    h.agentRunning = c.running;
    (void)h.run(c.words);
    // Just the error stream is examined; the outcome of the run is dropped, as a command may fail
    // for its own reasons when the agent is down.
    std::string err = h.err.str();
    auto first = err.find(kAgentUnreachable);
    EXPECT_EQ(first != std::string::npos, c.warned) << ::testing::PrintToString(c.words) << err;
    if (first != std::string::npos) {
      // Searching from one past the first match would find a second copy of the warning.
      EXPECT_EQ(err.find(kAgentUnreachable, first + 1), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace ombrix::cli
