// s3, s3api, ssh, dynamodb, policy evaluate and decrypt as a user runs them: the real ombrix,
// a real agent and the development control plane; stand-ins for aws and ssh on PATH, and a
// KMS of ours on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "artifacts.h"
#include "cli/fake_kms.h"
#include "cli_programs.h"
#include "core/base64.h"
#include "core/process.h"
#include "ignored_signals.h"

namespace ombrix::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Opens stderr in each run of the decrypt test that checks it, because that test never starts an
// agent.
const std::string kNoAgent =
    "WARNING: CLI cannot connect to the Ombrix app. Please make sure the Ombrix app is running.\n";

// bucket-a is listed twice on purpose: the s3 test must get con-a, the earlier entry, and only
// that entry carries an account name. The single policy rule is of the PRE type, so a request of
// another type falls to the default, ALLOW.
const std::string kState = R"(
resources:
  - name: ddb1
    technology: dynamodb
    hostname: dynamodb.internal.example
    port: 443
    linked_connectors:
      - {id: con-local, name: local-connector, hostname: 127.0.0.1, listener_port: 8000, listener_id: lis-ddb1}
s3_accesses:
  - {bucket: bucket-a, account_id: "123456789012", account_name: dev-account, connector_id: con-a,
     connector_name: connector-a, connector_hostname: 127.0.0.1, connector_port: 9443}
  - {bucket: bucket-a, connector_id: con-b, connector_name: connector-b, connector_hostname: 127.0.0.2,
     connector_port: 9444}
policies:
  default: [POLICY_TYPE_ALLOW]
  rules:
    - {rule_type: POLICY_RULE_TYPE_PRE, resource: pg1, statement_type: DELETE, results: [BLOCK, MASK]}
)";

// Every entry must end in NUL, as both `printf '%s\0'` and `env -0` write it. An empty argument is
// kept as an empty entry, and an empty file gives an empty vector.
std::vector<std::string> nulSplit(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start < s.size();) {
    auto end = s.find('\0', start);
    out.push_back(s.substr(start, end - start));
    // Steps over the NUL. For "s3\0ls\0" the entries end at 2 and 5, so start goes 0, 3, 6, and 6
    // is the size, which ends the loop.
    start = end + 1;
  }
  return out;
}

// A client tool stand-in in the session's own bin folder: records its argument vector,
// environment, standard input and ignored signals, and writes a line to each output.
void standIn(Session& s, const std::string& tool) {
  std::string rec = s.home() + "/" + tool;
  // The argv file is emptied first because the loop appends: one test runs the tool several times,
  // and each read must show the latest run alone. `cat` reads to end of file, so the tool finishes
  // only once its standard input ends. Exit status 7 is there to differ from the 0 the tests
  // expect of ombrix.
  s.addTool(tool, ": > '" + rec + ".argv'\n" +
                  "for a in \"$@\"; do printf '%s\\0' \"$a\" >> '" + rec + ".argv'; done\n" +
                  "/usr/bin/env -0 > '" + rec + ".env'\n" +
                  "/bin/cat > '" + rec + ".stdin'\n" +
                  testing::recordIgnoredSignals(rec + ".sigign") +
                  "echo '" + tool + " stand-in output'\n" +
                  "echo '" + tool + " stand-in diagnostics' >&2\n" +
                  "exit 7\n");
}

std::map<std::string, std::string> envOf(const std::string& file) {
  std::map<std::string, std::string> out;
  // Splits at the first '=', so a value may hold more of them.
  for (auto& e : nulSplit(testing::readFile(file))) out[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
  return out;
}

TEST(CloudE2e, CloudCommandsThroughTheAgent) {
  Session s(kState);
  ASSERT_FALSE(s.apiUrl().empty());
  s.addAwsCredentialsFile();
  ASSERT_TRUE(s.startAgent({"--headless"})) << s.log();
  auto login = s.ombrix({"auth", "login", "--yes"});
  ASSERT_EQ(login.status, 0) << login.err << s.log();
  const std::string& home = s.home();
  standIn(s, "aws");
  standIn(s, "ssh");

  // policy evaluate: the dry run reaches the control plane with the flag's rule type.
  auto block = s.ombrix({"policy", "evaluate", "-i",
                         R"({"PolicyRuleType": "POLICY_RULE_TYPE_POST", "statement_type": "DELETE",
                             "resource": {"name": "pg1"}})",
                         "-r", "pre"});
  EXPECT_EQ(block.status, 0) << block.err << s.log();
  // The input says POST and the flag says pre. Only the PRE rule in kState yields block and mask,
  // so this output shows that the flag wins over the JSON.
  EXPECT_EQ(block.out, "- block\n- mask\n");
  // The heading goes to stderr, which leaves stdout with nothing but the list.
  EXPECT_EQ(block.err, "The following policy actions will be triggered:\n");
  // No rule in kState has the session type, so the default policy answers.
  auto allow = s.ombrix({"policy", "evaluate", "--inputs", R"({"resource": {"name": "pg1"}})", "--rule-type", "session"});
  EXPECT_EQ(allow.out, "- allow\n");
  // Rule types are case-sensitive: "Pre" is refused with status 1 and no message on either stream.
  auto wrong = s.ombrix({"policy", "evaluate", "-i", "{}", "-r", "Pre"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out + wrong.err, "");

  // s3: the first Connector with access to the bucket, the user's credentials in the
  // environment, the tool's own outputs passed through and its exit status not ours.
  std::string typed = "not for aws\n";
  auto ls = s.ombrix({"s3", "ls", "s3://bucket-a/reports/", "--summarize"}, &typed);
  EXPECT_EQ(ls.status, 0) << ls.err << s.log();
  EXPECT_EQ(ls.out, "aws stand-in output\n");
  EXPECT_EQ(ls.err, "aws stand-in diagnostics\n");
  EXPECT_THAT(nulSplit(testing::readFile(home + "/aws.argv")),
              ElementsAre("--endpoint-url", "https://127.0.0.1:9443", "s3", "ls", "s3://bucket-a/reports/",
                          "--summarize"));
  // The typed text was given to ombrix but must not reach aws.
  EXPECT_EQ(testing::readFile(home + "/aws.stdin"), "");
  // An ignored signal stays ignored across exec, so ombrix has to restore it for the child.
  EXPECT_FALSE(testing::sigpipeIgnored(testing::readFile(home + "/aws.sigign")));  // ombrix itself ignores it
  auto env = envOf(home + "/aws.env");
  EXPECT_EQ(env["AWS_SECRET_ACCESS_KEY"], "dev-password");
  std::string key = env["AWS_ACCESS_KEY_ID"];
  ASSERT_THAT(key, StartsWith("ann?"));
  // npos is larger than 4, so without this check the next one would pass on a key with no colon at
  // all.
  ASSERT_NE(key.rfind(':'), std::string::npos);
  // "ann?" fills positions 0 to 3, so a last colon beyond 4 leaves at least one character between
  // the two.
  EXPECT_GT(key.rfind(':'), 4u) << "device facts, then the signature";
  EXPECT_THAT(s.log(), ::testing::Not(HasSubstr("dev-password")));

  // The account option is used up by ombrix and does not appear in the arguments aws gets.
  auto account = s.ombrix({"s3api", "--account-name", "dev-account", "list-buckets"});
  EXPECT_EQ(account.status, 0) << account.err;
  EXPECT_THAT(nulSplit(testing::readFile(home + "/aws.argv")),
              ElementsAre("--endpoint-url", "https://127.0.0.1:9443", "s3api", "list-buckets"));

  auto other = s.ombrix({"s3", "ls", "s3://bucket-z"});
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "No connector found with access to bucket: bucket-z\n");
  EXPECT_EQ(other.out, "");

  // ssh: the Connector's SSH listener with the key the agent stored, on our own standard input.
  std::string input = "typed into ssh\n";
  auto ssh = s.ombrix({"ssh", "--connector-hostname", "127.0.0.1", "--command", "uptime -p"}, &input);
  EXPECT_EQ(ssh.status, 0) << ssh.err;
  EXPECT_EQ(ssh.out, "ssh stand-in output\n");
  // The command string is split at its space, so "uptime -p" arrives as two arguments.
  EXPECT_THAT(nulSplit(testing::readFile(home + "/ssh.argv")),
              ElementsAre("-p", "2022", "ann@127.0.0.1", "-i", home + "/.ombrix/id_rsa", "uptime", "-p"));
  // Unlike aws above, ssh does receive what the user typed.
  EXPECT_EQ(testing::readFile(home + "/ssh.stdin"), input);
  EXPECT_FALSE(testing::sigpipeIgnored(testing::readFile(home + "/ssh.sigign")));
  EXPECT_TRUE(std::filesystem::exists(home + "/.ombrix/id_rsa"));

  // ddb1 is present in kState, so the expected failure is the CA bundle and not an unknown name.
  auto ddb = s.ombrix({"dynamodb", "ddb1"});
  EXPECT_EQ(ddb.status, 1);
  EXPECT_EQ(ddb.err, "An error occurred while loading your organization's CA bundle. Please contact your admin.\n");
  EXPECT_EQ(ddb.out, "");

  EXPECT_EQ(s.stopAgent(), 0);
}

TEST(CloudE2e, DecryptWithTheUsersAwsProfile) {
  Session s;
  const std::string& home = s.home();
  cli::testing::FakeKms kms("AKIDPROFILE", "profile/secret+key");
  std::string dataKey(32, '\0');
  // Gives 32 different bytes, from 3 up to 31 * 7 + 3 = 220, so a shifted or cut key cannot pass
  // for the right one.
  for (std::size_t i = 0; i < dataKey.size(); ++i) dataKey[i] = static_cast<char>(i * 7 + 3);
  kms.addDataKey("alias/connector", "encrypted data key", dataKey);
  std::filesystem::create_directories(home + "/.aws");
  // The temporary stream closes at the end of the statement, so the file is complete before ombrix
  // reads it. The default profile holds a wrong key, so only a run that honours AWS_PROFILE
  // matches the fake KMS.
  std::ofstream(home + "/.aws/credentials") << "[default]\naws_access_key_id = AKIDWRONG\naws_secret_access_key = x\n"
                                            << "[audit]\naws_access_key_id = AKIDPROFILE\n"
                                            << "aws_secret_access_key = profile/secret+key\n";

  auto decrypt = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{testing::buildDir() + "/ombrix"};
    argv.insert(argv.end(), args.begin(), args.end());
    process::Options o;
    o.env = s.env();
    // Credentials in the environment are blanked so that the audit profile has to supply them, and
    // NO_PROXY keeps the loopback KMS call off any proxy.
    o.env.insert(o.env.end(), {"AWS_PROFILE=audit", "AWS_ENDPOINT_URL_KMS=" + kms.url(), "AWS_ACCESS_KEY_ID=",
                               "AWS_SECRET_ACCESS_KEY=", "AWS_SESSION_TOKEN=", "AWS_ENDPOINT_URL=",
                               "AWS_SHARED_CREDENTIALS_FILE=", "NO_PROXY=127.0.0.1"});
    o.captureStderr = true;
    auto r = process::run(argv, o);
    if (r) testing::artifacts::keepCommandOutput(argv, r->out, r->err);
    // A process that could not be run becomes status -1 with the reason in err, so a failed status
    // check prints it.
    return r ? CommandRun{r->exitCode, r->out, r->err} : CommandRun{-1, "", r.error().text()};
  };

  std::string sealed = cli::testing::sealValue("jane.doe@example.com", dataKey);
  // Colons can separate the parts because base64 never contains one.
  std::string three = "ombrixencrypt:" + sealed + ":" + base64Encode("encrypted data key");
  auto ok = decrypt({"decrypt", "-c", three, "--key", "alias/connector", "--region", "eu-west-1"});
  EXPECT_EQ(ok.status, 0) << ok.err << s.log();
  EXPECT_EQ(ok.out, "jane.doe@example.com\n");
  EXPECT_EQ(ok.err, kNoAgent + "Decrypted data:\n");
  // Must hold before calls()[0] is read below.
  ASSERT_EQ(kms.calls().size(), 1u);
  EXPECT_EQ(kms.calls()[0].signatureProblem, "");
  EXPECT_EQ(kms.calls()[0].region, "eu-west-1");

  // The longer form carries the key alias and region itself, so the command needs neither flag.
  std::string five = three + ":" + base64Encode("alias/connector") + ":" + base64Encode("eu-west-1");
  EXPECT_EQ(decrypt({"decrypt", "-c", five}).out, "jane.doe@example.com\n");

  std::string raw = *base64Decode(sealed);
  raw.back() ^= 0x20;  // inside the tag
  auto tampered = decrypt({"decrypt", "-c",
                           "ombrixencrypt:" + base64Encode(raw) + ":" + base64Encode("encrypted data key") + ":" +
                               base64Encode("alias/connector") + ":" + base64Encode("eu-west-1")});
  EXPECT_EQ(tampered.status, 1);
  EXPECT_EQ(tampered.out, "");
  // The user sees only the missing agent warning; the reason for the failure goes to the log,
  // checked next.
  EXPECT_EQ(tampered.err, kNoAgent);
  EXPECT_THAT(s.log(), HasSubstr("cipher: message authentication failed"));

  // The three-part form names no region, and the key alias alone is not enough.
  auto noRegion = decrypt({"decrypt", "-c", three, "-k", "alias/connector"});
  EXPECT_EQ(noRegion.status, 1);
  EXPECT_EQ(noRegion.err, kNoAgent + "The AWS KMS Key Region is required. Please provide it with the --region flag\n");
}

}  // namespace
}  // namespace ombrix::e2e
