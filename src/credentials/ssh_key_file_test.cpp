/*
 * Runs the key file functions against a real folder below the fixture's home and checks paths,
 * modes and bytes on disk. The umask is set by hand where a mode matters, so the result cannot
 * come from the caller's settings. Sandboxed calls and a blocked folder must fail and leave the
 * disk as it was.
 */
#include "credentials/ssh_key_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "credentials/test_util.h"
#include "log_capture.h"
#include "temp_home.h"

namespace ombrix::credentials {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ombrix::testing::readFile;
using testutil::modeOf;
using testutil::writeFile;

class CredentialsSshKeyFile : public testutil::HomeTest {
 protected:
  // Built from home_, which the base class has already constructed by then.
  std::string folder_ = home_.home() + "/.ombrix";
};

TEST_F(CredentialsSshKeyFile, PathsAreTheHomeFolderAndIdRsaAndTheFolderIsCreated) {
  ombrix::testing::LogCapture logs;
  // With this umask a plainly created folder would be 0755, so 0700 below proves the explicit
  // chmod.
  mode_t old = ::umask(022);
  auto file = GetSshPrivateKeyFilePath(false);
  ::umask(old);
  // Asserted only once the umask is restored, as a failed ASSERT leaves the test at once.
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_EQ(*file, folder_ + "/id_rsa");
  EXPECT_TRUE(fs::is_directory(folder_));
  EXPECT_EQ(modeOf(folder_), 0700u);
  // Asking for the path creates the folder but not the key file.
  EXPECT_FALSE(fs::exists(*file));
  EXPECT_THAT(testutil::records(logs.text()),
              ::testing::Contains("debug|Ssh private key folder path: " + folder_ + "|"));
  // An existing folder is fine.
  EXPECT_EQ(GetSshPrivateKeyFolderPath(false).value_or(""), folder_);
}

TEST_F(CredentialsSshKeyFile, MissingParentsAreCreated) {
  // Neither "a" nor "b" exists yet.
  std::string nested = home_.home() + "/a/b";
  ::setenv("HOME", nested.c_str(), 1);
  EXPECT_EQ(GetSshPrivateKeyFolderPath(false).value_or(""), nested + "/.ombrix");
  EXPECT_TRUE(fs::is_directory(nested + "/.ombrix"));
}

TEST_F(CredentialsSshKeyFile, SandboxedGetsNoFolder) {
  for (auto r : {GetSshPrivateKeyFolderPath(true), GetSshPrivateKeyFilePath(true)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kSandboxedKeyFolderError);
  }
  EXPECT_FALSE(SaveSshPrivateKey("key", true));
  // Even the refused save above must not create the folder.
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(CredentialsSshKeyFile, NewKeyFileIs0600WithTheExactBytes) {
  static constexpr char kRaw[] = "-----BEGIN KEY-----\r\n\0\xff\n-----END KEY-----\n";
  // Drops only the terminating NUL; the embedded one stays, so a write that stops at NUL would
  // fail.
  const std::string key(kRaw, sizeof kRaw - 1);
  // Masks nothing, so 0600 has to come from the code itself.
  mode_t old = ::umask(0);
  auto s = SaveSshPrivateKey(key, false);
  ::umask(old);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(readFile(folder_ + "/id_rsa"), key);
  EXPECT_EQ(modeOf(folder_ + "/id_rsa"), 0600u);
}

// ssh refuses a key that others can read ("UNPROTECTED PRIVATE KEY FILE").
TEST_F(CredentialsSshKeyFile, LooseKeyFileAndFolderEndPrivate) {
  // Longer than the new key, so bytes left from an overwrite in place would show.
  writeFile(folder_ + "/id_rsa", "an older and longer key", 0644);
  ::chmod(folder_.c_str(), 0755);
  ASSERT_TRUE(SaveSshPrivateKey("new key", false));
  EXPECT_EQ(readFile(folder_ + "/id_rsa"), "new key");
  EXPECT_EQ(modeOf(folder_ + "/id_rsa"), 0600u);
  EXPECT_EQ(modeOf(folder_), 0700u);
}

TEST_F(CredentialsSshKeyFile, RemoveTakesTheKeyFileOnly) {
  ASSERT_TRUE(SaveSshPrivateKey("key", false));
  // A neighbouring file shows that the folder's other content survives.
  writeFile(folder_ + "/ssh_config", "Host x\n", 0644);
  ASSERT_TRUE(RemoveSshPrivateKey(false));
  EXPECT_FALSE(fs::exists(folder_ + "/id_rsa"));
  EXPECT_TRUE(fs::exists(folder_ + "/ssh_config"));
  EXPECT_TRUE(RemoveSshPrivateKey(false)) << "an absent key is already removed";
  // Now the folder is missing too, and removal must neither fail nor bring it back.
  fs::remove_all(folder_);
  EXPECT_TRUE(RemoveSshPrivateKey(false));
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(CredentialsSshKeyFile, FolderThatIsAFileIsAnError) {
  writeFile(folder_, "not a folder", 0600);
  auto r = SaveSshPrivateKey("key", false);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text(), HasSubstr("mkdir " + folder_ + ": "));
  EXPECT_EQ(readFile(folder_), "not a folder");
}

}  // namespace
}  // namespace ombrix::credentials
