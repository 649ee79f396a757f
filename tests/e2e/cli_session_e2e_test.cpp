// The ombrix command line as a user runs it: the real executable, a real agent and the
// development control plane, each in a temporary home.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_programs.h"
#include "core/base64.h"

namespace ombrix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Includes the line's newline, so a command's own message can follow directly in an exact
// comparison.
const std::string kNoAgent =
    "WARNING: CLI cannot connect to the Ombrix app. Please make sure the Ombrix app is running.\n";

// The code between the colour codes of "Your auth code is: ..." .
std::string shownCode(const std::string& out) {
  // For "Your auth code is: \x1b[32mABCD\x1b[0m and" the result is "ABCD". Without the opening
  // text it is empty, which callers check. Without the closing colour code, the rest of the output
  // is returned.
  auto start = out.find("Your auth code is: \x1b[32m");
  if (start == std::string::npos) return "";
  start += std::strlen("Your auth code is: \x1b[32m");
  return out.substr(start, out.find("\x1b[0m", start) - start);
}

// One session carries through the whole test, so the steps depend on their order: the queries need
// the sign-in, and the last checks need the sign-out.
TEST(CliSession, NewcomerSignsInUsesTheCredentialsAndSignsOut) {
  Session s;
  ASSERT_FALSE(s.apiUrl().empty());
  // A user with the AWS tools set up, whose files the agent adds its profile to.
  s.addAwsCredentialsFile();
  ASSERT_TRUE(s.startAgent({"--headless"})) << s.log();

  auto login = s.ombrix({"auth", "login", "--yes"});
  ASSERT_EQ(login.status, 0) << login.out << login.err << s.log();
  // The code differs per sign-in, so it is taken from the output and then used to build the
  // expected text, which shows that the message and the link carry the same one.
  std::string code = shownCode(login.out);
  ASSERT_FALSE(code.empty()) << login.out;
  EXPECT_THAT(login.out, HasSubstr("Your auth code is: \x1b[32m" + code +
                                   "\x1b[0m and it has been copied to your clipboard.\n"
                                   "Please open the authorization page in your browser: " +
                                   s.webUrl() + "/auth/cli?desktop_app_token=" + code +
                                   "\nWaiting...\nYou are now logged in\n"));
  EXPECT_EQ(login.err, "");
  EXPECT_EQ(s.clipboardText(), code);
  EXPECT_EQ(s.browserOpened(), "") << "a headless agent never opens a browser";

  auto whoami = s.ombrix({"auth", "whoami"});
  EXPECT_EQ(whoami.status, 0) << whoami.err;
  EXPECT_THAT(whoami.out, HasSubstr("ID: usr-ann\n"));
  EXPECT_THAT(whoami.out, HasSubstr("Name: "));
  EXPECT_THAT(whoami.out, HasSubstr("Email: ann@example.com\n"));

  auto token = s.ombrix({"auth", "token"});
  EXPECT_EQ(token.status, 0) << token.err;
  // Guards the next check: for empty output, size() - 1 wraps around to npos, which is also what
  // find returns, and the two would compare equal.
  EXPECT_GT(token.out.size(), 1u);
  // The first newline is the last character, so the token is a single line.
  EXPECT_EQ(token.out.find('\n'), token.out.size() - 1);

  auto json = s.ombrix({"auth", "credentials", "-o", "json"});
  EXPECT_EQ(json.status, 0) << json.err;
  // The password and the hashed one below are the values the session wrote into the control
  // plane's state.
  EXPECT_EQ(json.out, "{\"password\":\"dev-password\",\"username\":\"ann\"}\n");

  auto hashed = s.ombrix({"auth", "credentials", "--hashed"});
  EXPECT_EQ(hashed.out, "Username: ann\nPassword: hashed-dev-password\n");

  auto kube = s.ombrix({"auth", "credentials", "-o", "kubernetes"});
  ASSERT_EQ(kube.status, 0) << kube.err << s.log();
  ASSERT_EQ(std::count(kube.out.begin(), kube.out.end(), '\n'), 1) << kube.out;
  auto cred = nlohmann::json::parse(kube.out);
  EXPECT_EQ(cred["apiVersion"], "client.authentication.k8s.io/v1");
  EXPECT_EQ(cred["kind"], "ExecCredential");
  // The fallback text holds no colon, so a token that is not valid base64 fails the count below
  // with a readable message.
  std::string joined = base64Decode(cred["status"]["token"].get<std::string>()).value_or("<invalid>");
  // Three colons mean four fields. Only the first two, username and password, have known values;
  // the others are just counted.
  EXPECT_EQ(std::count(joined.begin(), joined.end(), ':'), 3) << joined;
  EXPECT_THAT(joined, StartsWith("ann:dev-password:"));

  auto version = s.ombrix({"version"});
  EXPECT_EQ(version.status, 0);
  // Equal versions also mean no mismatch warning, hence the empty stderr.
  EXPECT_EQ(version.out, "CLI version: 0.5.5\nAgent version: 0.5.5\n");
  EXPECT_EQ(version.err, "");

  auto in = s.ombrix({"auth", "status"});
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.out, "You are logged in\n");

  auto logout = s.ombrix({"auth", "logout"});
  EXPECT_EQ(logout.status, 0) << logout.err;
  EXPECT_EQ(logout.out + logout.err, "");

  // The status code carries the answer, so a shell script can test it; --failure-message replaces
  // the text but leaves the code at 1.
  auto out = s.ombrix({"auth", "status"});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.err, "You are not logged in\n");
  auto custom = s.ombrix({"auth", "status", "--failure-message", "sign in first"});
  EXPECT_EQ(custom.status, 1);
  EXPECT_EQ(custom.err, "sign in first\n");

  auto gone = s.ombrix({"auth", "whoami"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "You are not authenticated. Please login first.\n");
  // The failure must reach the log file as well as the terminal.
  EXPECT_THAT(s.log(), HasSubstr("Error starting CLI"));

  // Zero means that the agent handled SIGTERM and exited by itself; death by the signal would give
  // -1.
  EXPECT_EQ(s.stopAgent(), 0);
}

TEST(CliSession, WithoutAnAgent) {
  Session s;
  // A missing agent is only a warning here: the command succeeds, and stdout stays free of the
  // warnings.
  auto version = s.ombrix({"version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "CLI version: 0.5.5\nAgent version: Unknown\n");
  EXPECT_EQ(version.err, kNoAgent +
                             "WARNING: Version mismatch between CLI (0.5.5) and agent (Unknown). Please restart the "
                             "Ombrix app.\n");

  auto token = s.ombrix({"auth", "token"});
  EXPECT_EQ(token.status, 1);
  EXPECT_EQ(token.err, kNoAgent);

  auto status = s.ombrix({"auth", "status"});
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(status.err, kNoAgent + "Error checking if user is logged in: RPC client unavailable\n");

  // Without a subcommand, status prints its help. The empty stderr shows that it does so without
  // looking for the agent.
  auto help = s.ombrix({"status"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("check-version"));
  EXPECT_EQ(help.err, "");

  auto v = s.ombrix({"--version"});
  EXPECT_EQ(v.out, "ombrix version 0.5.5\n");
}

TEST(CliSession, BadInputIsRefusedWithStatusOne) {
  Session s;
  // With an agent running, the unreachable-agent warning cannot be what fills stderr. Nobody signs
  // in, so these errors must come before any demand for a login.
  ASSERT_TRUE(s.startAgent({"--headless"})) << s.log();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"auth", "credentials", "-o", "yaml"}, "Invalid output format. Allowed values: text, kubernetes, json\n"},
      {{"auth", "credentials", "-o", "kubernetes", "--hashed"}, "Hashed tokens are not supported for Kubernetes\n"},
      {{"auth", "credentials", "--bogus"}, "--bogus"},
      {{"auth", "nope"}, "nope"},
      {{"agent", "--timeout", "soon"}, "invalid duration"},
  };
  // The last argument labels a failing case, and stdout must stay empty so that a script never
  // takes an error for a result.
  for (auto& c : cases) {
    auto r = s.ombrix(c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
  }
  EXPECT_THAT(s.log(), HasSubstr("Error starting CLI"));
  EXPECT_EQ(s.stopAgent(), 0);
}

// A desktop agent (no Secret Service here, so nothing is kept) lets the command open the browser.
TEST(CliSession, DesktopAgentOpensTheBrowserOrStopsWhenDeclined) {
  Session s;
  // Without --headless the agent runs in desktop mode. The bus address leads nowhere, which keeps
  // the test off the tester's own desktop session.
  ASSERT_TRUE(s.startAgent({}, {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/ombrix-no-bus"})) << s.log();

  std::string no = "n\n";
  // Without --yes the command asks first and reads the answer from stdin. This attempt comes
  // before the accepted one because the browser record would otherwise already be filled.
  auto declined = s.ombrix({"auth", "login"}, &no);
  EXPECT_EQ(declined.status, 1);
  EXPECT_THAT(declined.out, HasSubstr("Open the authorization page in your browser and enter the code"));
  // No "Waiting..." shows that the command stopped at the prompt and did not go on to wait for
  // approval.
  EXPECT_THAT(declined.out, Not(HasSubstr("Waiting...")));
  EXPECT_EQ(s.browserOpened(), "");

  auto login = s.ombrix({"auth", "login", "-y"});
  EXPECT_EQ(login.status, 0) << login.err;
  std::string code = shownCode(login.out);
  ASSERT_FALSE(code.empty()) << login.out;
  // Exact comparison works because the script writes its argument without a newline.
  EXPECT_EQ(s.browserOpened(), s.webUrl() + "/auth/cli?desktop_app_token=" + code);
  EXPECT_THAT(login.out, HasSubstr("Waiting...\nYou are now logged in\n"));
  // With -y the question itself must not appear.
  EXPECT_THAT(login.out, Not(HasSubstr("Open the authorization page")));
  EXPECT_EQ(s.stopAgent(), 0);
}

}  // namespace
}  // namespace ombrix::e2e
