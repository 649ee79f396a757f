/*
 * Runs complete auth command lines through a harness with a fake agent, browser, prompt and
 * clipboard, then compares the printed text, the calls the agent received and the result. A result
 * has two parts: an ordinary failure gives a false status and no exit code, while the status
 * command gives a true status with an exit code. Standing answers serve repeated calls, and queued
 * ones are used up first. The expected call lists leave out the IsHeadless and IsUsingApiKey
 * checks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/auth_login.h"
#include "cli/fake_runtime.h"
#include "core/base64.h"

namespace ombrix::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::FakeAgent;
using testing::Harness;
using testing::json;

// Colour codes are written out here instead of calling green() and red(), so a change in those
// helpers shows up as a failure.
const std::string kGreenCode = "\x1b[32mABCD-EFGH\x1b[0m";
const std::string kUrl = "https://web.test/auth/cli?desktop_app_token=ABCD-EFGH";
const std::string kTimedOut = "\x1b[31mError: login timed out after 5 minutes.\x1b[0m\n";

// The agent's answer to a poll once the user has approved the sign-in; it carries what the command
// must then store.
json success() {
  return {{"Status", "success"},
          {"Token", "tok-1"},
          {"ExpiresAt", "2030-01-01T00:00:00Z"},
          {"User", {{"ID", "usr-1"}, {"OrgId", "org-1"}, {"FirstName", "Ann"}, {"LastName", "Lee"}, {"Email", "a@x"}}}};
}

// A harness whose first poll already succeeds. Tests change single answers to reach the other
// paths.
struct Login : Harness {
  explicit Login(bool headless = false) {
    agent->answer("IsHeadless", headless);
    agent->answer("StartAuth", {{"SessionID", "sess-1"}, {"Token", "ABCD-EFGH"}});
    agent->answer("ContinueAuthRaw", success());
  }
};

// Follows one sign-in from end to end. For a headless agent the address is printed, and neither
// the prompt nor the browser is used.
TEST(AuthLogin, HeadlessAgentPrintsTheAddressAndStoresTheSignIn) {
  Login h(true);
  auto r = h.run({"auth", "login", "--yes"});
  ASSERT_TRUE(r.status);
  EXPECT_EQ(h.out.str(), "Your auth code is: " + kGreenCode +
                             " and it has been copied to your clipboard.\n"
                             "Please open the authorization page in your browser: " +
                             kUrl + "\nWaiting...\nYou are now logged in\n");
  EXPECT_EQ(h.err.str(), "");
  EXPECT_THAT(h.browser->opened, IsEmpty());
  EXPECT_THAT(h.prompt->labels, IsEmpty());
  EXPECT_THAT(h.clipboard->written, ElementsAre("ABCD-EFGH"));
  // The order matters: the token and its expiry are stored, then the user, and only then is the
  // agent told of the sign-in.
  EXPECT_THAT(h.agent->commandCalls(),
              ElementsAre("StartAuth", "ContinueAuthRaw", "SetSecret", "SetSecret", "SetUser", "LoggedIn"));
  auto& a = h.agent->args;
  auto n = a.size();
  // Arguments are counted from the end so that calls made before the command's own do not shift
  // them. Of the last five, n - 5 belongs to the poll, n - 4 and n - 3 to the two SetSecret calls,
  // n - 2 to SetUser and n - 1 to LoggedIn.
  EXPECT_EQ(a[n - 5], "sess-1");
  EXPECT_EQ(a[n - 4], (json{{"Key", "token"}, {"Value", "tok-1"}}));
  EXPECT_EQ(a[n - 3], (json{{"Key", "token.expires_at"}, {"Value", "2030-01-01T00:00:00Z"}}));
  EXPECT_EQ(a[n - 2]["ID"], "usr-1");
  EXPECT_EQ(a[n - 2]["Email"], "a@x");
}

// Both spellings of the flag skip the question, but the browser is opened in all three cases.
TEST(AuthLogin, PromptsUnlessToldYes) {
  struct Case {
    std::vector<std::string> words;
    bool prompted;
  } cases[] = {
      {{"auth", "login"}, true},
      {{"auth", "login", "--yes"}, false},
      {{"auth", "login", "-y"}, false},
  };
  for (auto& c : cases) {
    Login h;
    ASSERT_TRUE(h.run(c.words).status);
    if (c.prompted) {
      EXPECT_THAT(h.prompt->labels, ElementsAre("Open the authorization page in your browser and enter the code"));
      // The question is offered with yes as its default answer.
      EXPECT_THAT(h.prompt->defaults, ElementsAre(true));
    } else {
      EXPECT_THAT(h.prompt->labels, IsEmpty());
    }
    EXPECT_THAT(h.browser->opened, ElementsAre(kUrl));
    EXPECT_THAT(h.out.str(), HasSubstr("Waiting...\nYou are now logged in\n"));
  }
}

TEST(AuthLogin, DecliningThePromptFailsBeforeWaiting) {
  Login h;
  h.prompt->accept = false;
  auto r = h.run({"auth", "login"});
  EXPECT_FALSE(r.status);
  // No exit code is set: declining is an ordinary failure, not one with its own code.
  EXPECT_FALSE(r.exitCode);
  EXPECT_THAT(h.out.str(), Not(HasSubstr("Waiting...")));
  EXPECT_THAT(h.browser->opened, IsEmpty());
  // The session has been started by then, since its code is needed for the address, but no poll
  // follows.
  EXPECT_THAT(h.agent->commandCalls(), ElementsAre("StartAuth"));
}

TEST(AuthLogin, ABrowserThatFailsLeavesTheAddressToTheUser) {
  Login h;
  // A browser that cannot be opened is no failure: the address is printed and the polling goes on
  // as usual.
  h.browser->works = false;
  ASSERT_TRUE(h.run({"auth", "login", "-y"}).status);
  EXPECT_THAT(h.out.str(), HasSubstr("Error opening browser. Please open the following URL in your browser: " + kUrl +
                                     "\nWaiting...\n"));
  EXPECT_THAT(h.out.str(), HasSubstr("You are now logged in\n"));
}

// Covers both ways a copy can fail: no clipboard at all, and a clipboard that refuses the write.
// Neither stops the login.
TEST(AuthLogin, ClaimsTheClipboardOnlyWhenTheCopyWorked) {
  struct Case {
    bool available, writable;
    std::string line;
  } cases[] = {
      {true, true, "Your auth code is: " + kGreenCode + " and it has been copied to your clipboard.\n"},
      {false, true, "Your auth code is: " + kGreenCode + "\n"},
      {true, false, "Your auth code is: " + kGreenCode + "\n"},
  };
  for (auto& c : cases) {
    Login h(true);
    h.clipboard->available = c.available;
    h.clipboard->writable = c.writable;
    ASSERT_TRUE(h.run({"auth", "login"}).status);
    // Each expected line includes its newline, so the short form cannot match the start of the
    // longer one.
    EXPECT_TRUE(h.out.str().starts_with(c.line)) << h.out.str();
  }
}

TEST(AuthLogin, WaitsFiveSecondsAfterAFailedPollAndOneAfterAnAnswer) {
  Login h(true);
  // Three queued answers come before the standing success, which makes four polls. The error gives
  // the 5s wait; "pending", "failed" and the final success give 1s each. A "failed" status
  // therefore does not end the login.
  h.agent->queue("ContinueAuthRaw", {false, nullptr, "agent busy"});
  h.agent->queue("ContinueAuthRaw", {true, {{"Status", "pending"}}, ""});
  h.agent->queue("ContinueAuthRaw", {true, {{"Status", "failed"}}, ""});
  ASSERT_TRUE(h.run({"auth", "login"}).status);
  EXPECT_THAT(h.sleeps, ElementsAre(5s, 1s, 1s, 1s));
  EXPECT_THAT(h.out.str(), HasSubstr("You are now logged in\n"));
  // A failed poll is not reported to the user.
  EXPECT_EQ(h.err.str(), "");
}

// Both cases add up to the same 300 seconds: 300 answered polls at 1s each, or 60 failed polls at
// 5s each. Running out of time prints the message to the error stream, yet the command still
// reports success.
TEST(AuthLogin, GivesUpAfterFiveMinutesAndStillSucceeds) {
  struct Case {
    FakeAgent::Answer poll;
    std::size_t polls;
  } cases[] = {
      {{true, {{"Status", "pending"}}, ""}, 300},
      {{false, nullptr, "rpc: connection refused"}, 60},
  };
  for (auto& c : cases) {
    Login h(true);
    // Replaces the standing success, so every poll gets this answer.
    h.agent->standing["ContinueAuthRaw"] = c.poll;
    auto r = h.run({"auth", "login"});
    EXPECT_TRUE(r.status);
    EXPECT_FALSE(r.exitCode);
    EXPECT_EQ(h.err.str(), kTimedOut);
    auto calls = h.agent->commandCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ContinueAuthRaw"), static_cast<long>(c.polls));
    // Without a successful poll nothing may be stored.
    EXPECT_THAT(calls, Not(::testing::Contains("SetSecret")));
    EXPECT_THAT(h.out.str(), Not(HasSubstr("logged in")));
  }
}

// Each of the three steps after the poll fails here, and each later one must still be tried; the
// full call list shows that none is skipped.
TEST(AuthLogin, FailedStoresAreLoggedAndTheSignInGoesOn) {
  Login h(true);
  h.agent->failWith("SetSecret", "keyring locked");
  h.agent->failWith("SetUser", "keyring locked");
  h.agent->failWith("LoggedIn", "fetch failed");
  EXPECT_TRUE(h.run({"auth", "login"}).status);
  EXPECT_THAT(h.agent->commandCalls(),
              ElementsAre("StartAuth", "ContinueAuthRaw", "SetSecret", "SetSecret", "SetUser", "LoggedIn"));
}

// The check comes before StartAuth, so no session is opened, and the notice goes to the error
// stream with a successful status.
TEST(AuthLogin, ApiKeyUsersAreAlreadySignedIn) {
  Login h;
  h.agent->answer("IsUsingApiKey", true);
  EXPECT_TRUE(h.run({"auth", "login"}).status);
  EXPECT_EQ(h.err.str(), "You are using an API key and are already logged in.\n");
  EXPECT_THAT(h.agent->commandCalls(), IsEmpty());
}

TEST(AuthLogin, StartFailureIsReturned) {
  Login h;
  h.agent->failWith("StartAuth", "unavailable: control plane down");
  auto r = h.run({"auth", "login"});
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "unavailable: control plane down");
  // The failure comes before any code exists, so nothing is printed.
  EXPECT_EQ(h.out.str(), "");
}

TEST(AuthLogin, TheCodeIsEncodedInTheAddress) {
  EXPECT_EQ(signInUrl("https://app.test", "ABCD-EFGH"), "https://app.test/auth/cli?desktop_app_token=ABCD-EFGH");
  // The code must stay a single query value: "&" becomes %26, "=" becomes %3D and a space becomes
  // %20. Unencoded, "&" would begin another parameter.
  EXPECT_EQ(signInUrl("https://app.test", "a&b=c d"), "https://app.test/auth/cli?desktop_app_token=a%26b%3Dc%20d");
}

// Every case takes a new harness, so its call list starts empty.
TEST(AuthLogout, SignsOutThenDisconnectsEverything) {
  Harness h;
  EXPECT_TRUE(h.run({"auth", "logout"}).status);
  EXPECT_THAT(h.agent->commandCalls(), ElementsAre("Logout", "DisconnectAll"));
  EXPECT_EQ(h.out.str() + h.err.str(), "");

  Harness f;
  f.agent->failWith("Logout", "keyring locked");
  EXPECT_FALSE(f.run({"auth", "logout"}).status);
  // A failed sign-out must not go on to disconnect.
  EXPECT_THAT(f.agent->commandCalls(), ElementsAre("Logout"));

  Harness d;
  d.agent->failWith("DisconnectAll", "busy");
  auto r = d.run({"auth", "logout"});
  ASSERT_FALSE(r.status);
  // Here the sign-out succeeded, and the later error is still the command's result.
  EXPECT_EQ(r.status.error().text(), "busy");

  Harness k;
  k.agent->answer("IsUsingApiKey", true);
  EXPECT_TRUE(k.run({"auth", "logout"}).status);
  EXPECT_EQ(k.err.str(), "You are using an API key and cannot logout.\n");
  EXPECT_THAT(k.agent->commandCalls(), IsEmpty());
}

TEST(AuthWhoami, PrintsTheStoredUser) {
  Harness h;
  // Answers are handed out in the order of the calls: ID, name, email. Asking in another order
  // would put them under the wrong headings.
  h.agent->queue("GetSecret", {true, "usr-1", ""});
  h.agent->queue("GetSecret", {true, "Ann Lee", ""});
  h.agent->queue("GetSecret", {true, "a@x", ""});
  EXPECT_TRUE(h.run({"auth", "whoami"}).status);
  EXPECT_EQ(h.out.str(), "ID: usr-1\nName: Ann Lee\nEmail: a@x\n");
  auto& a = h.agent->args;
  // Checks the keys asked for as well, since the queued answers would be given whatever the key.
  EXPECT_EQ(std::vector<json>(a.end() - 3, a.end()), (std::vector<json>{"user.id", "user.name", "user.email"}));
}

// Commands that explain a missing secret and keep quiet about other agent errors.
TEST(AuthCommands, MissingSecretsAskForALogin) {
  struct Case {
    std::vector<std::string> words;
    std::string method;
  } cases[] = {
      {{"auth", "whoami"}, "GetSecret"},
      {{"auth", "token"}, "GetToken"},
      {{"auth", "credentials"}, "GetCredentials"},
      {{"auth", "credentials", "-o", "json"}, "GetCredentials"},
  };
  for (auto& c : cases) {
    // Every command runs once with each kind of error. The missing-secret text sits behind a "get
    // token: " prefix, so an exact comparison would not recognise it. In both runs the agent's
    // error must come back unchanged and the output must stay empty.
    for (bool missing : {true, false}) {
      Harness h;
      std::string error = missing ? "get token: secret not found in keyring" : "rpc: connection reset";
      h.agent->failWith(c.method, error);
      auto r = h.run(c.words);
      ASSERT_FALSE(r.status);
      EXPECT_FALSE(r.exitCode);
      EXPECT_EQ(r.status.error().text(), error);
      EXPECT_EQ(h.err.str(), missing ? "You are not authenticated. Please login first.\n" : "");
      EXPECT_EQ(h.out.str(), "");
    }
  }
}

TEST(AuthToken, PrintsTheToken) {
  Harness h;
  h.agent->answer("GetToken", "tok-1");
  EXPECT_TRUE(h.run({"auth", "token"}).status);
  EXPECT_EQ(h.out.str(), "tok-1\n");

  Harness k;
  // With an API key the notice goes to the error stream, so a script capturing the output gets no
  // text it could mistake for a token.
  k.agent->answer("IsUsingApiKey", true);
  EXPECT_TRUE(k.run({"auth", "token"}).status);
  EXPECT_EQ(k.err.str(), "You are using an API key. No token is available.\n");
  EXPECT_THAT(k.agent->commandCalls(), IsEmpty());
}

// Covers both formats with and without --hashed, which swaps "pw" for "hpw" and leaves the user
// name alone. "-o=json" also checks the short flag with an equals sign.
TEST(AuthCredentials, TextAndJson) {
  struct Case {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      {{"auth", "credentials"}, "Username: alice\nPassword: pw\n"},
      {{"auth", "credentials", "--output", "text", "--hashed"}, "Username: alice\nPassword: hpw\n"},
      {{"auth", "credentials", "-o", "json"}, "{\"password\":\"pw\",\"username\":\"alice\"}\n"},
      {{"auth", "credentials", "-o=json", "--hashed"}, "{\"password\":\"hpw\",\"username\":\"alice\"}\n"},
  };
  for (auto& c : cases) {
    Harness h;
    h.agent->answer("GetCredentials", {{"Username", "alice"}, {"Password", "pw"}, {"HashedPassword", "hpw"}});
    EXPECT_TRUE(h.run(c.words).status);
    EXPECT_EQ(h.out.str(), c.out);
    // Both passwords arrive in one answer, so --hashed needs no second call.
    EXPECT_THAT(h.agent->commandCalls(), ElementsAre("GetCredentials"));
  }
}

TEST(AuthCredentials, JsonStaysValidWhateverTheAgentSends) {
  Harness h;
  // The byte 0xFF is never valid in UTF-8, and the quote in the name needs escaping in JSON.
  h.agent->answer("GetCredentials", {{"Username", "al\"ice"}, {"Password", std::string("p\xffw")}});
  EXPECT_TRUE(h.run({"auth", "credentials", "-o", "json"}).status);
  auto j = json::parse(h.out.str());
  EXPECT_EQ(j["username"], "al\"ice");
  // EF BF BD is U+FFFD, the replacement character, standing where the bad byte was.
  EXPECT_EQ(j["password"], "p\xEF\xBF\xBDw");
}

TEST(AuthCredentials, KubernetesExecCredential) {
  Harness h;
  h.agent->answer("GetDatabaseCredentials", {{"Username", "alice"}, {"Password", "pw"}});
  h.agent->answer("GetSignedDeviceInfo", {{"DeviceInfo", "ZGV2"}, {"Signature", "c2ln"}});
  EXPECT_TRUE(h.run({"auth", "credentials", "-o", "kubernetes"}).status);
  std::string out = h.out.str();
  // The single newline is the one that ends the output, so the JSON itself fills exactly one line.
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  // Compared as text because parsing would lose the order of the members.
  EXPECT_TRUE(out.starts_with(
      R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","spec":{},"status":{"token":")"))
      << out;
  auto j = json::parse(out);
  // The device info and signature go in as the agent sent them: "ZGV2" and "c2ln" are not decoded
  // before the whole is encoded.
  EXPECT_EQ(base64Decode(j["status"]["token"].get<std::string>()).value_or("<invalid>"), "alice:pw:ZGV2:c2ln");
  EXPECT_THAT(h.agent->commandCalls(), ElementsAre("GetDatabaseCredentials", "GetSignedDeviceInfo"));

  Harness f;
  // The database credentials are fetched first and succeed; with the second call failing, no part
  // of them may be printed.
  f.agent->failWith("GetSignedDeviceInfo", "no device key");
  auto r = f.run({"auth", "credentials", "-o", "kubernetes"});
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "no device key");
  EXPECT_EQ(f.out.str(), "");
}

// An unknown format, an empty one and a forbidden combination each fail with a short error, while
// the longer explanation goes to the error stream. The empty call list shows that the flags are
// judged first.
TEST(AuthCredentials, BadFlagsAreRefusedWithoutAskingTheAgent) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
    std::string error;
  } cases[] = {
      {{"auth", "credentials", "-o", "yaml"}, "Invalid output format. Allowed values: text, kubernetes, json\n",
       "invalid output format"},
      {{"auth", "credentials", "--output="}, "Invalid output format. Allowed values: text, kubernetes, json\n",
       "invalid output format"},
      {{"auth", "credentials", "-o", "kubernetes", "--hashed"}, "Hashed tokens are not supported for Kubernetes\n",
       "invalid flag combination"},
  };
  for (auto& c : cases) {
    Harness h;
    auto r = h.run(c.words);
    ASSERT_FALSE(r.status);
    EXPECT_FALSE(r.exitCode);
    EXPECT_EQ(r.status.error().text(), c.error);
    EXPECT_EQ(h.err.str(), c.err);
    EXPECT_THAT(h.agent->commandCalls(), IsEmpty());
  }
}

// Even when signed out, the status part of the result is true; the exit code of 1 carries the
// answer, and no code is set when signed in. In the last case the check itself fails, so the error
// is shown and the custom failure message is not used.
TEST(AuthStatus, ExitCodedWhenNotSignedIn) {
  struct Case {
    std::vector<std::string> words;
    FakeAgent::Answer answer;
    std::optional<int> exit;
    std::string out, err;
  } cases[] = {
      {{"auth", "status"}, {true, true, ""}, std::nullopt, "You are logged in\n", ""},
      {{"auth", "status", "--success-message", "yes!"}, {true, true, ""}, std::nullopt, "yes!\n", ""},
      {{"auth", "status"}, {true, false, ""}, 1, "", "You are not logged in\n"},
      {{"auth", "status", "--failure-message", "x"}, {true, false, ""}, 1, "", "x\n"},
      {{"auth", "status", "--failure-message", "x"}, {false, nullptr, "boom"}, 1, "",
       "Error checking if user is logged in: boom\n"},
  };
  for (auto& c : cases) {
    Harness h;
    h.agent->standing["CheckIfUserIsLoggedIn"] = c.answer;
    auto r = h.run(c.words);
    EXPECT_TRUE(r.status);
    EXPECT_EQ(r.exitCode, c.exit);
    EXPECT_EQ(h.out.str(), c.out);
    EXPECT_EQ(h.err.str(), c.err);
  }
}

}  // namespace
}  // namespace ombrix::cli
