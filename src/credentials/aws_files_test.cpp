#include "credentials/aws_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "core/process.h"
#include "credentials/test_util.h"
#include "temp_home.h"

namespace ombrix::credentials {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ombrix::testing::readFile;
using testutil::modeOf;
using testutil::writeFile;

class CredentialsAwsFiles : public testutil::HomeTest {
 protected:
  std::string creds_ = home_.home() + "/.aws/credentials";
  std::string config_ = home_.home() + "/.aws/config";
  std::ostringstream out_;
};

// A missing file reads as empty and is created, as the AWS tools do; a missing config next to
// an existing credentials file must not stop the sign-in.
TEST_F(CredentialsAwsFiles, MissingFilesAreCreatedPrivate) {
  const std::string credentialsText = "[ombrix]\naws_access_key_id     = u\naws_secret_access_key = p\n";
  const std::string configText = "[profile ombrix]\nregion = us-east-1\n";
  for (const char* present : {"nothing", "the folder", "the credentials file"}) {
    SCOPED_TRACE(present);
    fs::remove_all(home_.home() + "/.aws");
    if (present != std::string("nothing")) fs::create_directory(home_.home() + "/.aws");
    if (present == std::string("the credentials file")) writeFile(creds_, credentialsText, 0600);
    mode_t old = ::umask(022);
    auto c = LoadAndSaveCredentials("u", "p", out_);
    auto g = LoadAndSaveConfig(out_);
    ::umask(old);
    ASSERT_TRUE(c) << c.error().text();
    ASSERT_TRUE(g) << g.error().text();
    EXPECT_EQ(readFile(creds_), credentialsText);
    EXPECT_EQ(readFile(config_), configText);
    EXPECT_EQ(modeOf(creds_), 0600u);
    EXPECT_EQ(modeOf(config_), 0600u);
    EXPECT_EQ(modeOf(home_.home() + "/.aws"), present == std::string("nothing") ? 0700u : 0755u);
  }
  EXPECT_EQ(out_.str(), "");
}

TEST_F(CredentialsAwsFiles, CredentialsAreSetAndEverythingElseKept) {
  writeFile(creds_, "# personal\n[default]\naws_access_key_id=AKIAME\naws_secret_access_key=mine\n\n"
                    "[ombrix]\naws_access_key_id = old\n", 0640);
  ASSERT_TRUE(LoadAndSaveCredentials("db-user", "s3cr=t #1", out_));
  EXPECT_EQ(readFile(creds_),
            "# personal\n[default]\naws_access_key_id=AKIAME\naws_secret_access_key=mine\n\n"
            "[ombrix]\naws_access_key_id     = db-user\naws_secret_access_key = s3cr=t #1\n");
  // It holds the data-store password: a looser mode does not survive, even without a change.
  EXPECT_EQ(modeOf(creds_), 0600u);
  ::chmod(creds_.c_str(), 0644);
  ASSERT_TRUE(LoadAndSaveCredentials("db-user", "s3cr=t #1", out_));
  EXPECT_EQ(modeOf(creds_), 0600u);
  EXPECT_EQ(testutil::entryCount(home_.home() + "/.aws"), 1u);
}

// Sign-out takes back what sign-in wrote, and nothing of the user's.
TEST_F(CredentialsAwsFiles, RemovingTheProfileLeavesTheUsersOwnEntries) {
  const std::string credentials = "# personal\n[default]\naws_access_key_id=AKIAME\naws_secret_access_key=mine\n";
  const std::string config = "[default]\nregion = eu-west-1\n[profile ombrix]\nregion = ap-south-1\noutput = json\n"
                             "[profile dev]\nregion = eu-north-1\n";
  writeFile(creds_, credentials, 0600);
  writeFile(config_, config, 0644);
  ASSERT_TRUE(LoadAndSaveCredentials("db-user", "db-password", out_));
  ASSERT_TRUE(LoadAndSaveConfig(out_));
  ASSERT_NE(readFile(creds_), credentials);
  ASSERT_TRUE(RemoveAwsProfile(out_));
  EXPECT_EQ(readFile(creds_), credentials);
  EXPECT_EQ(readFile(config_),
            "[default]\nregion = eu-west-1\n[profile ombrix]\noutput = json\n[profile dev]\nregion = eu-north-1\n");
  EXPECT_EQ(modeOf(config_), 0644u);
  // Nothing to remove: nothing changes, and no file appears.
  ASSERT_TRUE(RemoveAwsProfile(out_));
  EXPECT_EQ(readFile(creds_), credentials);
  fs::remove_all(home_.home() + "/.aws");
  ASSERT_TRUE(RemoveAwsProfile(out_));
  EXPECT_FALSE(fs::exists(home_.home() + "/.aws"));
  EXPECT_EQ(out_.str(), "");
}

TEST_F(CredentialsAwsFiles, ConfigRegionIsOverwrittenAndOtherProfilesKept) {
  writeFile(config_, "[default]\nregion = eu-west-1\n[profile ombrix]\nregion = ap-south-1\noutput = json\n"
                     "[profile dev]\nregion = eu-north-1\n", 0600);
  ASSERT_TRUE(LoadAndSaveConfig(out_));
  EXPECT_EQ(readFile(config_),
            "[default]\nregion = eu-west-1\n[profile ombrix]\nregion = us-east-1\noutput = json\n"
            "[profile dev]\nregion = eu-north-1\n");
  EXPECT_EQ(modeOf(config_), 0600u);
}

TEST_F(CredentialsAwsFiles, FileThatIsNotIniIsLeftByteForByte) {
  for (std::string text : {std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), std::string("[default\nregion = x\n")}) {
    writeFile(creds_, text, 0600);
    writeFile(config_, text, 0600);
    out_.str("");
    auto c = LoadAndSaveCredentials("u", "p", out_);
    ASSERT_FALSE(c);
    EXPECT_THAT(c.error().text(), HasSubstr(creds_ + ": not an INI file: line 1: "));
    EXPECT_EQ(out_.str(), "Fail to read file: " + c.error().text());
    auto g = LoadAndSaveConfig(out_);
    ASSERT_FALSE(g);
    EXPECT_THAT(g.error().text(), HasSubstr(config_ + ": not an INI file: line 1: "));
    EXPECT_EQ(readFile(creds_), text);
    EXPECT_EQ(readFile(config_), text);
  }
}

TEST_F(CredentialsAwsFiles, UnreadableFileIsReportedLikeAParseFailure) {
  fs::create_directories(creds_);  // a folder where the file should be
  auto c = LoadAndSaveCredentials("u", "p", out_);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "read " + creds_ + ": is a directory");
  EXPECT_EQ(out_.str(), "Fail to read file: read " + creds_ + ": is a directory");
}

TEST_F(CredentialsAwsFiles, PasswordTheToolsCouldNotReadBackLeavesTheFileAndIsNotShown) {
  const std::string before = "[ombrix]\naws_access_key_id = old\n";
  writeFile(creds_, before, 0600);
  auto c = LoadAndSaveCredentials("u", "line1\n[evil]\ncredential_process = x", out_);
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().text(), HasSubstr("aws_secret_access_key cannot be written"));
  EXPECT_THAT(c.error().text(), Not(HasSubstr("evil")));
  EXPECT_EQ(readFile(creds_), before);
}

TEST_F(CredentialsAwsFiles, FailedWriteLeavesTheOldFileWhole) {
  const std::string before = "[default]\nregion = eu-west-1\n";
  writeFile(config_, before, 0644);
  {
    testutil::FileSizeLimit limit(before.size());
    auto g = LoadAndSaveConfig(out_);
    ASSERT_FALSE(g);
    EXPECT_THAT(g.error().text(), HasSubstr("write " + config_));
  }
  EXPECT_EQ(readFile(config_), before);
  EXPECT_EQ(testutil::entryCount(home_.home() + "/.aws"), 1u);
}

TEST_F(CredentialsAwsFiles, LinkedFileStaysALink) {
  writeFile(home_.home() + "/dotfiles/aws-config", "[default]\n", 0600);
  fs::create_directories(home_.home() + "/.aws");
  fs::create_symlink("../dotfiles/aws-config", config_);
  ASSERT_TRUE(LoadAndSaveConfig(out_));
  EXPECT_TRUE(fs::is_symlink(config_));
  EXPECT_EQ(readFile(config_), "[default]\n\n[profile ombrix]\nregion = us-east-1\n");
}

// The AWS CLI itself reads back exactly what was written.
TEST_F(CredentialsAwsFiles, AwsCliReadsBackTheExactValues) {
  if (!process::which("aws")) GTEST_SKIP() << "the AWS CLI is not installed";
  writeFile(creds_, "[default]\naws_access_key_id = AKIAME\n; note\n[ombrix]\nAWS_ACCESS_KEY_ID=old\n", 0600);
  writeFile(config_, "[profile ombrix]\nregion = eu-west-1\n[profile dev]\nregion = eu-north-1\n", 0600);
  const std::string user = "u:ser=1 #a ;b";
  const std::string password = "p@ss %(x)s [sec] = ü\ttab";
  ASSERT_TRUE(LoadAndSaveCredentials(user, password, out_));
  ASSERT_TRUE(LoadAndSaveConfig(out_));

  std::vector<std::string> env = home_.env();
  env.push_back("AWS_SHARED_CREDENTIALS_FILE=" + creds_);
  env.push_back("AWS_CONFIG_FILE=" + config_);
  env.push_back("AWS_EC2_METADATA_DISABLED=true");
  auto get = [&](const std::string& key, const std::string& profile) {
    process::Options opts;
    opts.env = env;
    auto r = process::run({"aws", "configure", "get", key, "--profile", profile}, opts);
    EXPECT_TRUE(r) << key;
    if (!r) return std::string();
    EXPECT_EQ(r->exitCode, 0) << key << " in " << profile;
    std::string out = r->out;
    if (out.ends_with('\n')) out.pop_back();
    return out;
  };
  EXPECT_EQ(get("aws_access_key_id", "ombrix"), user);
  EXPECT_EQ(get("aws_secret_access_key", "ombrix"), password);
  EXPECT_EQ(get("region", "ombrix"), "us-east-1");
  EXPECT_EQ(get("region", "dev"), "eu-north-1");
  EXPECT_EQ(get("aws_access_key_id", "default"), "AKIAME");
}

}  // namespace
}  // namespace ombrix::credentials
