// s3, s3api, dynamodb and ssh against a scripted agent, with stand-ins for aws and ssh on PATH.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "cli/fake_runtime.h"
#include "cli/fake_tools.h"
#include "log_capture.h"
#include "temp_home.h"

namespace ombrix::cli {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::FakeTools;
using testing::Harness;
using json = nlohmann::json;

// Shown to the user when the agent lacks the user's secrets; the error returned by the command
// keeps the agent's own text.
const std::string kNotAuthenticated = "You are not authenticated. Please login first.\n";

// Our own standard input, as a child that inherits it sees it.
std::string ourInput() {
  // The error_code overload gives an empty path instead of throwing when the link can't be read.
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/fd/0", ec).string();
}

// Gives each test a temporary home, a directory of fake tools inside it and a command line harness
// on demand. The member order matters: dir must exist before tools is built from its path, and
// oldHome is read before the constructor body changes HOME.
class CloudCommand : public ::testing::Test {
 protected:
  CloudCommand() : tools(dir.home() + "/tools"), oldHome(std::getenv("HOME")) {
    ::setenv("HOME", dir.home().c_str(), 1);
  }
  ~CloudCommand() override { ::setenv("HOME", oldHome.c_str(), 1); }

  // A fresh command line before a signed-in agent: two S3 Connectors for any bucket and for
  // the account.
  Harness& signedIn() {
    // Replacing the harness destroys the one before it, so a reference from an earlier signedIn()
    // or bare() must not be used after this.
    hp = std::make_unique<Harness>();
    json accesses = {{"Accesses",
                      {{{"ConnectorID", "c1"}, {"ConnectorName", "one"}, {"ConnectorHostname", "s3.one.example"},
                        {"ConnectorPort", 9000}},
                       {{"ConnectorID", "c2"}, {"ConnectorName", "two"}, {"ConnectorHostname", "s3.two.example"},
                        {"ConnectorPort", 9001}}}}};
    hp->agent->answer("ListConnectorS3Access", accesses);
    hp->agent->answer("ListConnectorS3AccessForAccount", accesses);
    // The two replies are taken in order, the user name first and the password second. The space,
    // colon and question mark in the password would show up any escaping or splitting on its way
    // to the child.
    hp->agent->queue("GetSecret", {true, "ann", {}});
    hp->agent->queue("GetSecret", {true, "pa ss:w?rd", {}});
    hp->agent->answer("GetSignedDeviceInfo", {{"DeviceInfo", "ZGV2aWNl+/="}, {"Signature", "c2ln"}});
    hp->agent->answer("GetCredentials", {{"Username", "ann"}, {"Password", "pw"}});
    return *hp;
  }
  // A fresh command line before an agent that answers nothing yet.
  Harness& bare() {
    hp = std::make_unique<Harness>();
    return *hp;
  }

  ombrix::testing::TempHome dir;
  FakeTools tools;
  std::string oldHome;
  std::unique_ptr<Harness> hp;
};

TEST_F(CloudCommand, S3RunsTheAwsCliAgainstTheBucketsConnector) {
  auto& h = signedIn();
  // Anything of the user's own AWS session must not reach the Connector.
  ::setenv("AWS_SESSION_TOKEN", "users-own-token", 1);
  ombrix::testing::LogCapture logs;
  auto r = h.run({"s3", "cp", "--recursive", "s3://bucket-a/dir", "./local dir"});
  ::unsetenv("AWS_SESSION_TOKEN");

  ASSERT_TRUE(r.status) << r.status.error().text();
  EXPECT_THAT(h.agent->commandCalls(),
              ElementsAre("ListConnectorS3Access", "GetSecret", "GetSignedDeviceInfo", "GetSecret"));
  // args also counts two calls that commandCalls() leaves out, so the command's first request sits
  // at index 2. The two GetSecret calls, second and fourth in the list above, are therefore at 3
  // and 5.
  EXPECT_EQ(h.agent->args[2], json({{"S3BucketName", "bucket-a"}}));
  EXPECT_EQ(h.agent->args[3], "db_username");
  EXPECT_EQ(h.agent->args[5], "db_password");
  // Both Connectors are offered and the first one listed is used: s3.one.example with port 9000
  // becomes the endpoint, placed ahead of the user's own words.
  EXPECT_THAT(tools.argv("aws"), ElementsAre("--endpoint-url", "https://s3.one.example:9000", "s3", "cp", "--recursive",
                                             "s3://bucket-a/dir", "./local dir"));
  auto env = tools.env("aws");
  // The access key joins the user name, the device facts and their signature as
  // name?info:signature. The characters +, / and = must survive unencoded.
  EXPECT_EQ(env["AWS_ACCESS_KEY_ID"], "ann?ZGV2aWNl+/=:c2ln");
  EXPECT_EQ(env["AWS_SECRET_ACCESS_KEY"], "pa ss:w?rd");
  // The parent had this variable set during the run, so its absence shows that it was removed from
  // the child's environment.
  EXPECT_FALSE(env.contains("AWS_SESSION_TOKEN"));
  // The AWS CLI gets no input from our terminal, unlike ssh, which inherits our standard input.
  EXPECT_EQ(tools.input("aws"), "/dev/null");
  EXPECT_EQ(h.out.str() + h.err.str(), "");
  EXPECT_THAT(logs.text(), HasSubstr("Executing AWS CLI command: --endpoint-url https://s3.one.example:9000 s3 cp "
                                     "--recursive s3://bucket-a/dir ./local dir"));
  // The arguments are logged, but neither the password nor the device signature may appear with
  // them.
  EXPECT_THAT(logs.text(), AllOf(Not(HasSubstr("pa ss")), Not(HasSubstr("c2ln"))));
  // The credentials stay with the child.
  EXPECT_EQ(std::getenv("AWS_ACCESS_KEY_ID"), nullptr);
}

TEST_F(CloudCommand, S3apiPassesEveryArgumentThroughUntouched) {
  auto& h = signedIn();
  // Each word would change if a shell or a join-and-split step came in between: quotes, a command
  // substitution, a command separator, an empty argument and a lone dash.
  std::vector<std::string> user = {"put-object", "--bucket",  "b",    "--key", "a key with 'single' and \"double\"",
                                   "--body",     "$(touch x)", "; ls", "",      "-"};
  std::vector<std::string> words = {"s3api"};
  words.insert(words.end(), user.begin(), user.end());
  ASSERT_TRUE(h.run(words).status);
  // The bucket is read from the value after --bucket, while the option itself still goes on to the
  // AWS CLI.
  EXPECT_EQ(h.agent->args[2], json({{"S3BucketName", "b"}}));
  std::vector<std::string> expected = {"--endpoint-url", "https://s3.one.example:9000", "s3api"};
  expected.insert(expected.end(), user.begin(), user.end());
  EXPECT_THAT(tools.argv("aws"), ElementsAreArray(expected));
  // A shell would have run the substitution and created this file in the working directory.
  EXPECT_FALSE(std::filesystem::exists("x"));
}

TEST_F(CloudCommand, WithoutABucketTheAccountPathIsTaken) {
  struct Case {
    std::vector<std::string> words;
    json request;
    std::vector<std::string> awsArgs;
  } cases[] = {
      {{"s3", "ls"}, {{"AccountID", ""}, {"AccountName", ""}}, {"s3", "ls"}},
      {{"s3", "ls", "s3://"}, {{"AccountID", ""}, {"AccountName", ""}}, {"s3", "ls", "s3://"}},
      {{"s3", "--account-id", "123456789012", "ls"}, {{"AccountID", "123456789012"}, {"AccountName", ""}}, {"s3", "ls"}},
      {{"s3api", "--account-name=dev", "list-buckets"}, {{"AccountID", ""}, {"AccountName", "dev"}},
       {"s3api", "list-buckets"}},
      // After the first positional argument our flags are the AWS CLI's.
      {{"s3", "ls", "--account-id", "1"}, {{"AccountID", ""}, {"AccountName", ""}}, {"s3", "ls", "--account-id", "1"}},
  };
  for (auto& c : cases) {
    // A new harness per case makes index 2 of args the first request of this case and not of an
    // earlier one.
    auto& h = signedIn();
    ASSERT_TRUE(h.run(c.words).status) << c.words[1];
    EXPECT_EQ(h.agent->commandCalls().front(), "ListConnectorS3AccessForAccount") << c.words[1];
    EXPECT_EQ(h.agent->args[2], c.request);
    std::vector<std::string> expected = {"--endpoint-url", "https://s3.one.example:9000"};
    expected.insert(expected.end(), c.awsArgs.begin(), c.awsArgs.end());
    EXPECT_THAT(tools.argv("aws"), ElementsAreArray(expected));
  }
}

TEST_F(CloudCommand, S3FailuresBeforeTheAwsCli) {
  // err is what the user reads and returned is the error handed back; they differ on purpose. A
  // missing secret is recognised inside a longer text, as in "get token: secret not found in
  // keyring", while an unknown error such as "boom" is returned without a message of the command's
  // own.
  struct Case {
    std::string name;
    std::vector<std::string> words;
    std::string failingMethod;  // "" : the listing is empty
    std::string agentError;
    std::string err;
    std::string returned;
  } cases[] = {
      {"not signed in", {"s3", "ls", "s3://b"}, "ListConnectorS3Access", "get token: secret not found in keyring",
       kNotAuthenticated, "get token: secret not found in keyring"},
      {"other bucket error", {"s3", "ls", "s3://b"}, "ListConnectorS3Access", "boom", "", "boom"},
      {"not signed in (account)", {"s3", "ls"}, "ListConnectorS3AccessForAccount", "secret not found in keyring",
       kNotAuthenticated, "secret not found in keyring"},
      {"no connector for bucket", {"s3", "ls", "s3://b"}, "", "", "No connector found with access to bucket: b\n",
       "no connector with bucket access"},
      {"no connector for account", {"s3api", "list-buckets"}, "", "", "No S3 connectors found for your account.\n",
       "no S3 connectors available"},
      {"no device facts", {"s3", "ls", "s3://b"}, "GetSignedDeviceInfo", "no device key", "", "no device key"},
  };
  for (auto& c : cases) {
    auto& h = signedIn();
    // Covers both forms of an empty listing: an empty array for the bucket and no "Accesses" key
    // at all for the account.
    if (c.failingMethod.empty()) {
      h.agent->answer("ListConnectorS3Access", {{"Accesses", json::array()}});
      h.agent->answer("ListConnectorS3AccessForAccount", json::object());
    } else {
      h.agent->failWith(c.failingMethod, c.agentError);
    }
    auto r = h.run(c.words);
    ASSERT_FALSE(r.status) << c.name;
    EXPECT_EQ(r.status.error().text(), c.returned) << c.name;
    EXPECT_EQ(h.err.str(), c.err) << c.name;
    EXPECT_EQ(h.out.str(), "") << c.name;
    // The tools directory is shared by all cases, so this also holds for the cases already run.
    EXPECT_FALSE(tools.ran("aws")) << c.name;
  }
}

TEST_F(CloudCommand, TheAwsCliOutcomeNeverFailsTheCommand) {
  // A non-zero exit of the AWS CLI is not turned into an error of the command.
  tools.exitWith("aws", 3);
  EXPECT_TRUE(signedIn().run({"s3", "ls", "s3://b"}).status);
  EXPECT_TRUE(tools.ran("aws"));

  // With no program to start there is no exit status either; the failure goes to the log and the
  // command still succeeds.
  tools.remove("aws");
  ombrix::testing::LogCapture logs;
  EXPECT_TRUE(signedIn().run({"s3", "ls", "s3://b"}).status);
  EXPECT_THAT(logs.text(), HasSubstr("Error running the AWS CLI"));
}

TEST_F(CloudCommand, MissingSecretsLeaveEmptyCredentials) {
  auto& h = signedIn();
  // Drops the two credentials queued by signedIn(), so that both GetSecret calls meet the failure
  // set next.
  h.agent->queued.clear();
  h.agent->failWith("GetSecret", "secret not found in keyring");
  ASSERT_TRUE(h.run({"s3", "ls", "s3://b"}).status);
  auto env = tools.env("aws");
  // The separator stays when the user name is empty, so the key starts with a question mark. The
  // AWS CLI is still run.
  EXPECT_EQ(env["AWS_ACCESS_KEY_ID"], "?ZGV2aWNl+/=:c2ln");
  EXPECT_EQ(env["AWS_SECRET_ACCESS_KEY"], "");
}

TEST_F(CloudCommand, DynamodbStopsAtTheMissingCaBundle) {
  const std::string kCa = "An error occurred while loading your organization's CA bundle. Please contact your admin.\n";
  // The smallest resource that gets past the linked connector check; the "no connector" case
  // leaves the list out.
  const json linked = {{"Name", "ddb"}, {"LinkedConnectors", {{{"Hostname", "ddb.example"}, {"ListenerPort", 8000}}}}};
  // The cases follow the order of the command's steps, and calls shows how far each one got: no
  // call without a name, one when the resource is the problem, three when both secrets were read.
  struct Case {
    std::string name;
    std::vector<std::string> words;
    json resource;
    std::string failing;  // method that fails
    std::string agentError;
    std::string err;
    std::string returned;
    std::vector<std::string> calls;
  } cases[] = {
      {"no name", {"dynamodb"}, linked, "", "", "The resource name is required.\n", "missing DynamoDB resource name", {}},
      {"empty name", {"dynamodb", ""}, linked, "", "", "The resource name is required.\n",
       "missing DynamoDB resource name", {}},
      {"not signed in", {"dynamodb", "ddb"}, linked, "GetResource", "secret not found in keyring", kNotAuthenticated,
       "secret not found in keyring", {"GetResource"}},
      {"unknown resource", {"dynamodb", "ddb"}, linked, "GetResource", "resource not found", "", "resource not found",
       {"GetResource"}},
      {"no connector", {"dynamodb", "ddb"}, {{"Name", "ddb"}}, "", "",
       "The resource does not have any linked connectors.\n", "missing linked connector", {"GetResource"}},
      {"no user name", {"dynamodb", "ddb"}, linked, "GetSecret", "boom", kNotAuthenticated, "boom",
       {"GetResource", "GetSecret"}},
      {"signed in", {"dynamodb", "ddb"}, linked, "", "", kCa,
       "dynamodb is not supported on Linux. Please reach out to the Ombrix team if you would like to request support",
       {"GetResource", "GetSecret", "GetSecret"}},
  };
  for (auto& c : cases) {
    auto& h = bare();
    h.agent->answer("GetResource", c.resource);
    // Answers both secret requests alike. A failure for the case is set afterwards, because it has
    // to replace one of these answers.
    h.agent->answer("GetSecret", "value");
    if (!c.failing.empty()) h.agent->failWith(c.failing, c.agentError);
    auto r = h.run(c.words);
    ASSERT_FALSE(r.status) << c.name;
    EXPECT_EQ(r.status.error().text(), c.returned) << c.name;
    EXPECT_EQ(h.err.str(), c.err) << c.name;
    EXPECT_EQ(h.out.str(), "") << c.name;
    EXPECT_EQ(h.agent->commandCalls(), c.calls) << c.name;
  }
  EXPECT_FALSE(tools.ran("aws"));

  auto& h = bare();
  h.agent->answer("GetResource", linked);
  // Queued replies give the two requests different outcomes: the user name is found and the secret
  // is not. failWith would already stop at the first request, which reports a missing login
  // instead.
  h.agent->queue("GetSecret", {true, "ann", {}});
  h.agent->queue("GetSecret", {false, nullptr, "boom"});
  auto r = h.run({"dynamodb", "ddb"});
  ASSERT_FALSE(r.status);
  EXPECT_EQ(h.err.str(),
            "Error setting the AWS_SECRET_ACCESS_KEY environment variable in your shell. Please contact your admin.\n");
}

TEST_F(CloudCommand, SshRunsTheClientOnTheConnectorsPort) {
  auto key = dir.home() + "/.ombrix/id_rsa";
  // tail is what follows the key path. The command text is split at every single space and quotes
  // have no meaning: "ls -la  'x y'" gives ls, -la, an empty word for the double space, 'x and y'.
  // Without a command, one empty word remains.
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> tail;
  } cases[] = {
      {{"ssh", "--connector-hostname", "ssh.connector.example"}, {""}},
      {{"ssh", "--sidecar-hostname=ssh.connector.example", "--command", "ls -la  'x y'"},
       {"ls", "-la", "", "'x", "y'"}},
      {{"ssh", "--command", "uptime", "--connector-hostname", "ssh.connector.example"}, {"uptime"}},
  };
  for (auto& c : cases) {
    auto& h = signedIn();
    ASSERT_TRUE(h.run(c.words).status);
    EXPECT_THAT(h.agent->commandCalls(), ElementsAre("GetCredentials"));
    // The port is 2022 whatever the words say, and the user name comes from GetCredentials, the
    // only call made.
    std::vector<std::string> expected = {"-p", "2022", "ann@ssh.connector.example", "-i", key};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_THAT(tools.argv("ssh"), ElementsAreArray(expected));
    // An interactive session needs the user's terminal, so the client must see the same standard
    // input as this process.
    EXPECT_EQ(tools.input("ssh"), ourInput());
    EXPECT_EQ(h.out.str() + h.err.str(), "");
  }

  // The client's own failure is not ours.
  tools.exitWith("ssh", 255);
  EXPECT_TRUE(signedIn().run({"ssh", "--connector-hostname", "h"}).status);
}

TEST_F(CloudCommand, SshRefusals) {
  // An empty returned means that the error text is not checked and the agent calls are not either;
  // only the sandboxed case uses this.
  struct Case {
    std::string name;
    std::vector<std::string> words;
    // A connector name is refused even when a host name is given too, and before any request
    // reaches the agent.
    bool sandboxed;
    std::string err;
    std::string returned;
  } cases[] = {
      {"connector name", {"ssh", "--connector-name", "c", "--connector-hostname", "h"}, false, "",
       "the GetConnectorHostnameByName method is not implemented in the IPC server"},
      {"sidecar name", {"ssh", "--sidecar-name", "c"}, false, "",
       "the GetConnectorHostnameByName method is not implemented in the IPC server"},
      {"no host", {"ssh", "--command", "ls"}, false, "The hostname is required.\n", "missing hostname"},
      {"sandboxed", {"ssh", "--connector-hostname", "h"}, true, "", ""},
  };
  for (auto& c : cases) {
    auto& h = signedIn();
    // Must be set before run(), which uses the runtime as it finds it.
    h.rt.isSandboxed = c.sandboxed;
    auto r = h.run(c.words);
    ASSERT_FALSE(r.status) << c.name;
    if (!c.returned.empty()) {
      EXPECT_EQ(r.status.error().text(), c.returned) << c.name;
      EXPECT_THAT(h.agent->commandCalls(), IsEmpty()) << c.name;
    }
    EXPECT_EQ(h.err.str(), c.err) << c.name;
    EXPECT_EQ(h.out.str(), "") << c.name;
  }
  // With the host name given, the missing login is only found when the credentials are asked for,
  // and ssh must not be started then.
  auto& h = bare();
  h.agent->failWith("GetCredentials", "secret not found in keyring");
  EXPECT_FALSE(h.run({"ssh", "--connector-hostname", "h"}).status);
  EXPECT_EQ(h.err.str(), kNotAuthenticated);
  EXPECT_FALSE(tools.ran("ssh"));
}

// The command line ignores SIGPIPE (as main sets it); no program it starts may inherit that.
TEST_F(CloudCommand, StartedProgramsGetTheDefaultSigpipe) {
  // An ignored signal stays ignored across exec, while a handler is reset, so the default has to
  // be restored for each started program. Every way of starting one has its own case.
  struct Case {
    std::vector<std::string> words;
    std::string tool;
  } cases[] = {
      {{"s3", "ls", "s3://b"}, "aws"},
      {{"s3api", "--account-name", "dev", "list-buckets"}, "aws"},
      {{"ssh", "--connector-hostname", "ssh.connector.example"}, "ssh"},
  };
  // dynamodb starts no program on this platform (it stops at the missing CA bundle).
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  for (auto& c : cases) {
    // aws serves two cases, so the marker of the first is removed before it could be taken for the
    // result of the second.
    std::filesystem::remove(dir.home() + "/tools/" + c.tool + ".sigign");
    ASSERT_TRUE(signedIn().run(c.words).status) << c.words[0];
    EXPECT_FALSE(tools.sigpipeIgnored(c.tool)) << c.words[0];
  }
  // The disposition belongs to the whole process and would otherwise leak into later tests.
  std::signal(SIGPIPE, previous);
}

// The real OpenSSH client reads the vector as meant: port, user, host and key all taken.
TEST_F(CloudCommand, RealSshReadsTheArgumentVector) {
  const std::string ssh = "/usr/bin/ssh";
  // Skipped where the client is not installed, since a fake could not show how the real one
  // parses.
  if (::access(ssh.c_str(), X_OK) != 0) GTEST_SKIP() << "no OpenSSH client";
  std::string out = dir.home() + "/ssh-G";
  // -G prints the configuration the command line amounts to and never connects.
  // ssh -G leaves out key files that do not exist.
  std::filesystem::create_directories(dir.home() + "/.ombrix");
  // The content is never used as a key; the file only has to exist to be listed.
  std::ofstream(dir.home() + "/.ombrix/id_rsa") << "key";
  tools.replace("ssh", "exec " + ssh + " -G -F /dev/null \"$@\" > '" + out + "' 2>&1\n");
  ASSERT_TRUE(signedIn().run({"ssh", "--connector-hostname", "ssh.connector.example", "--command", "echo hi"}).status);
  std::string config = ombrix::testing::readFile(out);
  // The newlines on both sides match a whole line, so "port 2022" can't be satisfied by a longer
  // number. The key option stands after the destination in the vector, and the last check shows
  // that the client still takes it.
  EXPECT_THAT(config, HasSubstr("\nuser ann\n"));
  EXPECT_THAT(config, HasSubstr("\nhostname ssh.connector.example\n"));
  EXPECT_THAT(config, HasSubstr("\nport 2022\n"));
  EXPECT_THAT(config, HasSubstr("\nidentityfile " + dir.home() + "/.ombrix/id_rsa\n"));
}

}  // namespace
}  // namespace ombrix::cli
