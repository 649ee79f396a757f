/*
 * Checks newAwsSession by its result: which credentials win, which endpoint is chosen and which
 * regions are refused. An AwsEnvironment writes files under a temporary home and sets variables,
 * and newAwsSession is called while that object is alive. Its destructor unsets those variables
 * and restores HOME. The environment belongs to the whole process, so two of these objects must
 * not overlap.
 */
#include "cli/aws_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "temp_home.h"

namespace ombrix::cli {
namespace {

// Runs with exactly the given AWS variables and files in a fresh home.
class AwsEnvironment {
 public:
  // File paths are relative to the temporary home, and "$HOME" in a value stands for that home,
  // whose path is not known when the tables are written.
  AwsEnvironment(std::map<std::string, std::string> vars, std::map<std::string, std::string> files)
      : oldHome_(std::getenv("HOME")) {
    ::setenv("HOME", home_.home().c_str(), 1);
    for (auto& [path, text] : files) {
      std::filesystem::path p = home_.home() + "/" + path;
      std::filesystem::create_directories(p.parent_path());
      // The temporary stream is closed at the end of this statement, so the text is written out
      // before the code under test reads it.
      std::ofstream(p) << text;
    }
    for (auto& [name, value] : vars) {
      std::string v = value;
      if (auto at = v.find("$HOME"); at != std::string::npos) v.replace(at, 5, home_.home());
      ::setenv(name.c_str(), v.c_str(), 1);
      // Remembered so the destructor can unset it; otherwise it would leak into the next case.
      names_.push_back(name);
    }
  }
  ~AwsEnvironment() {
    for (auto& n : names_) ::unsetenv(n.c_str());
    ::setenv("HOME", oldHome_.c_str(), 1);
  }
  const std::string& home() const { return home_.home(); }

 private:
  ombrix::testing::TempHome home_;
  std::string oldHome_;
  std::vector<std::string> names_;
};

// Covers both spacings around =, a secret with / and +, and an indented nested setting. The second
// [work] must lose to the first, so AKIDSHADOWED in a result means the later section was used.
const std::string kCredentials = R"(# the AWS tools' file
[default]
aws_access_key_id = AKIDDEFAULT
aws_secret_access_key = secret-default

[work]
aws_access_key_id=AKIDWORK
aws_secret_access_key=secret/work+1
aws_session_token = token-work
s3 =
  max_concurrent_requests = 20
[work]
aws_access_key_id = AKIDSHADOWED
aws_secret_access_key = shadowed
)";

// The half environment case has a key ID but no secret, so both values must come from the file,
// not AKIDENV paired with secret-default.
TEST(AwsSession, CredentialChain) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> vars;
    std::map<std::string, std::string> files;
    std::string keyID;  // "": no credentials
    std::string secret;
    std::string token;
  } cases[] = {
      {"environment", {{"AWS_ACCESS_KEY_ID", "AKIDENV"}, {"AWS_SECRET_ACCESS_KEY", "secret-env"},
                       {"AWS_SESSION_TOKEN", "tok"}}, {{".aws/credentials", kCredentials}}, "AKIDENV", "secret-env", "tok"},
      {"half an environment", {{"AWS_ACCESS_KEY_ID", "AKIDENV"}}, {{".aws/credentials", kCredentials}}, "AKIDDEFAULT",
       "secret-default", ""},
      {"default profile", {}, {{".aws/credentials", kCredentials}}, "AKIDDEFAULT", "secret-default", ""},
      {"named profile", {{"AWS_PROFILE", "work"}}, {{".aws/credentials", kCredentials}}, "AKIDWORK", "secret/work+1",
       "token-work"},
      {"other credentials file", {{"AWS_SHARED_CREDENTIALS_FILE", "$HOME/elsewhere"}, {"AWS_PROFILE", "work"}},
       {{"elsewhere", kCredentials}}, "AKIDWORK", "secret/work+1", "token-work"},
      {"config file profile", {{"AWS_PROFILE", "ops"}},
       {{".aws/credentials", kCredentials},
        {".aws/config", "[profile ops]\nregion = eu-west-1\naws_access_key_id = AKIDOPS\naws_secret_access_key = s-ops\n"}},
       "AKIDOPS", "s-ops", ""},
      {"config file default", {}, {{".aws/config", "[default]\naws_access_key_id = AKIDCFG\naws_secret_access_key = s\n"}},
       "AKIDCFG", "s", ""},
      {"unknown profile", {{"AWS_PROFILE", "nope"}}, {{".aws/credentials", kCredentials}}, "", "", ""},
      {"nothing", {}, {}, "", "", ""},
      {"empty files", {}, {{".aws/credentials", ""}, {".aws/config", ""}}, "", "", ""},
  };
  for (auto& c : cases) {
    AwsEnvironment env(c.vars, c.files);
    auto s = newAwsSession("us-east-1", "kms");
    if (c.keyID.empty()) {
      ASSERT_FALSE(s) << c.name;
      // Only the start is compared, as the rest names the profile and the file path, which varies
      // with the home.
      EXPECT_TRUE(s.error().text().starts_with("no AWS credentials found")) << c.name << ": " << s.error().text();
      continue;
    }
    ASSERT_TRUE(s) << c.name << ": " << s.error().text();
    EXPECT_EQ(s->Credentials.AccessKeyID, c.keyID) << c.name;
    EXPECT_EQ(s->Credentials.SecretAccessKey, c.secret) << c.name;
    EXPECT_EQ(s->Credentials.SessionToken, c.token) << c.name;
  }
}

// The cases also show the order: the service's variable beats the general one, and the ignore
// switch brings back the regional endpoint.
TEST(AwsSession, Endpoint) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string region;
    std::string endpoint;
  } cases[] = {
      {{}, "eu-west-1", "https://kms.eu-west-1.amazonaws.com"},
      {{}, "cn-north-1", "https://kms.cn-north-1.amazonaws.com.cn"},
      {{{"AWS_ENDPOINT_URL", "http://127.0.0.1:4566"}}, "us-east-1", "http://127.0.0.1:4566"},
      {{{"AWS_ENDPOINT_URL", "http://127.0.0.1:4566"}, {"AWS_ENDPOINT_URL_KMS", "http://127.0.0.1:5000"}}, "us-east-1",
       "http://127.0.0.1:5000"},
      {{{"AWS_ENDPOINT_URL_KMS", "http://127.0.0.1:5000"}, {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}},
       "us-east-1", "https://kms.us-east-1.amazonaws.com"},
  };
  for (auto& c : cases) {
    auto vars = c.vars;
    // Credentials must be present, or newAwsSession would fail before it chose an endpoint.
    vars["AWS_ACCESS_KEY_ID"] = "A";
    vars["AWS_SECRET_ACCESS_KEY"] = "S";
    AwsEnvironment env(vars, {});
    auto s = newAwsSession(c.region, "kms");
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->Endpoint, c.endpoint);
    EXPECT_EQ(s->Region, c.region);
  }
}

TEST(AwsSession, OnlyRegionNamesAreTaken) {
  // Both keys are set throughout, so the region alone decides the outcome.
  AwsEnvironment env({{"AWS_ACCESS_KEY_ID", "A"}, {"AWS_SECRET_ACCESS_KEY", "S"}}, {});
  for (std::string good : {"us-east-1", "us-gov-west-1", "eu-central-2"}) EXPECT_TRUE(newAwsSession(good, "kms")) << good;
  // The 65 letters are one over the limit of 64. The vector type is spelled out because a list
  // mixing literals and std::string has no deducible type.
  for (std::string bad : std::vector<std::string>{"", "US-EAST-1", "evil.example/x", "a@b", "us east", "-us", "us-", std::string(65, 'a')}) {
    auto s = newAwsSession(bad, "kms");
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().text(), "invalid AWS region \"" + bad + "\"");
  }
}

}  // namespace
}  // namespace ombrix::cli
