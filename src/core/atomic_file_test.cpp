/*
 * Runs WriteFileAtomic against real files in a temporary directory and checks content, permission
 * bits, links and failures. Counting the directory's entries afterwards shows whether a temporary
 * file stayed behind.
 */
#include "core/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "credentials/test_util.h"
#include "temp_home.h"

namespace ombrix::credentials {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testutil::entryCount;
using testutil::modeOf;
using testutil::writeFile;
using ombrix::testing::readFile;

class CredentialsAtomicFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = home_.home(); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  ombrix::testing::TempHome home_;
  std::string dir_;
};

TEST_F(CredentialsAtomicFile, NewFileGetsExactlyTheGivenModeWhateverTheUmask) {
  // With a zero umask no bits are masked away, so a mode looser than 0600 would show. The umask
  // belongs to the whole process, so it is put back before an assertion can leave the test.
  mode_t old = ::umask(0);
  auto s = WriteFileAtomic(path("new"), "data", 0600);
  ::umask(old);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(readFile(path("new")), "data");
  EXPECT_EQ(modeOf(path("new")), 0600u);
  EXPECT_EQ(entryCount(dir_), 1u);
}

TEST_F(CredentialsAtomicFile, ExistingFileKeepsItsModeAndGetsTheNewContent) {
  writeFile(path("f"), "old content that is longer", 0640);
  // The explicit length of 9 carries the zero byte and what follows it; a plain literal would stop
  // at "new".
  ASSERT_TRUE(WriteFileAtomic(path("f"), std::string("new\0bytes", 9), 0600));
  EXPECT_EQ(readFile(path("f")), std::string("new\0bytes", 9));
  EXPECT_EQ(modeOf(path("f")), 0640u);
  EXPECT_EQ(entryCount(dir_), 1u);
  // Unless a secret's own mode is to replace a loose one.
  ASSERT_TRUE(WriteFileAtomic(path("f"), "secret", 0600, ExistingMode::Replace));
  EXPECT_EQ(readFile(path("f")), "secret");
  EXPECT_EQ(modeOf(path("f")), 0600u);
}

TEST_F(CredentialsAtomicFile, SymbolicLinkStaysAndItsTargetIsReplaced) {
  writeFile(path("real"), "old", 0604);
  // The link text is relative, so it resolves against the link's own directory.
  fs::create_symlink("real", path("link"));
  ASSERT_TRUE(WriteFileAtomic(path("link"), "new", 0600));
  EXPECT_TRUE(fs::is_symlink(path("link")));
  EXPECT_EQ(readFile(path("real")), "new");
  // 0604 differs from the 0600 passed in, which proves the mode came from the link's target.
  EXPECT_EQ(modeOf(path("real")), 0604u);
}

TEST_F(CredentialsAtomicFile, FailureLeavesTheOldFileWholeAndNoTemporaryFile) {
  writeFile(path("f"), "precious", 0600);
  {
    // The new content exceeds four bytes, so the failure comes while the temporary file is being
    // written, before any rename.
    testutil::FileSizeLimit limit(4);
    auto s = WriteFileAtomic(path("f"), "a replacement longer than four bytes", 0600);
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error().text(), HasSubstr("write " + path("f")));
  }
  EXPECT_EQ(readFile(path("f")), "precious");
  EXPECT_EQ(entryCount(dir_), 1u);
}

TEST_F(CredentialsAtomicFile, UnwritablePlacesFailWithoutCreatingAnything) {
  writeFile(path("file"), "x", 0600);
  fs::create_directory(path("dir"));
  writeFile(path("dir/inner"), "y", 0600);
  // Each case stops at a different step: realpath cannot pass through a regular file, a directory
  // fails only at the rename once the temporary file is complete, and a missing parent stops the
  // temporary file's creation.
  struct Case {
    std::string target, wantInError;
  } cases[] = {
      {path("file/sub"), "resolve " + path("file/sub") + ": not a directory"},
      {path("dir"), "rename " + path("dir")},
      {path("missing/f"), "create temporary file for " + path("missing/f")},
  };
  for (const auto& c : cases) {
    auto s = WriteFileAtomic(c.target, "data", 0600);
    ASSERT_FALSE(s) << c.target;
    EXPECT_THAT(s.error().text(), HasSubstr(c.wantInError));
  }
  EXPECT_EQ(readFile(path("file")), "x");
  EXPECT_EQ(readFile(path("dir/inner")), "y");
  // The directory case puts its temporary file beside "dir", so a leftover would be a third entry
  // here.
  EXPECT_EQ(entryCount(dir_), 2u);
  EXPECT_EQ(entryCount(path("dir")), 1u);
}

}  // namespace
}  // namespace ombrix::credentials
