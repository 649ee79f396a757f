/*
 * Exercises the rotating log file against real files in a temporary directory made anew for each
 * test. The tests that rotate set a small maxBytes and pass a clock that reads the fixture's
 * `now`, so backup names are predictable. Compression and pruning run on another thread, so these
 * tests call WaitForArchives before they look at the directory.
 */
#include "core/log_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace ombrix::log {
namespace {

using namespace std::chrono;

class RotatingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/ombrix-logfile-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Lists everything except the live file, so strangers to the log show up too. Sorted names put
  // the oldest backup first.
  std::vector<std::string> backups() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir))
      if (e.path().filename() != "main.log") out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string dir;
  system_clock::time_point now = sys_days{2026y / 3 / 4} + 5h + 6min + 7s + 89ms;
  // Reads `now` at each call, so a test that advances it moves the file's clock. The archive job
  // gets its time before its thread starts, so that thread never touches `now`.
  RotatingFile::Clock clock() {
    return [this] { return now; };
  }
};

std::string gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  std::string out;
  char buf[4096];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  gzclose(f);
  return out;
}

// The archive is written a buffer at a time: a full file of records, far longer than one
// buffer, reads back whole and in order.
TEST_F(RotatingFileTest, ALargeFileReadsBackWholeFromItsArchive) {
  RotationPolicy p;
  // 2.5 MiB, which is 40 of the 64 KiB buffers gzipFile reads with.
  p.maxBytes = (5u << 20) / 2;
  auto f = RotatingFile::Open(dir + "/main.log", p, clock());
  ASSERT_TRUE(f) << f.error().text();
  std::string written;
  // Stops within 200 bytes of the limit; a record is shorter than that, so none of these rotates,
  // while the 300 bytes that follow must.
  for (int i = 0; written.size() + 200 < p.maxBytes; ++i) {
    std::string record = "{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(i % 150, 'x') + "\"}\n";
    (*f)->write(record);
    written += record;
  }
  (*f)->write(std::string(300, 'y'));  // past the limit: the file above rotates
  (*f)->WaitForArchives();
  auto names = backups();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(gunzip(dir + "/" + names[0]) == written);
}

TEST_F(RotatingFileTest, BackupNameIsUtcWithMilliseconds) {
  EXPECT_EQ(RotatingFile::backupName("/x/main.log", now), "/x/main-2026-03-04T05-06-07.089.log");
}

TEST_F(RotatingFileTest, RotatesAtSizeAndCompresses) {
  RotationPolicy p;
  // One 61-byte line fits; a second would make 122.
  p.maxBytes = 100;
  auto f = RotatingFile::Open(dir + "/main.log", p, clock());
  ASSERT_TRUE(f) << f.error().text();
  std::string line(60, 'a');
  line += "\n";
  (*f)->write(line);
  mode_t umask = ::umask(022);
  (*f)->write(line);  // would pass 100 bytes: rotate first
  ::umask(umask);
  (*f)->WaitForArchives();
  auto names = backups();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "main-2026-03-04T05-06-07.089.log.gz");
  EXPECT_EQ(gunzip(dir + "/" + names[0]), line);
  // gzipFile sets the mode with fchmod on the open descriptor, so the umask has no say in it.
  EXPECT_EQ(fs::status(dir + "/" + names[0]).permissions(), fs::perms(0600));
  std::ifstream active(dir + "/main.log");
  std::string content((std::istreambuf_iterator<char>(active)), {});
  EXPECT_EQ(content, line);
}

TEST_F(RotatingFileTest, SixthBackupRemovesTheOldest) {
  RotationPolicy p;
  // Each 11-byte record exceeds the limit by itself, but an empty file never rotates, so only the
  // first write goes without rotation.
  p.maxBytes = 10;
  auto f = RotatingFile::Open(dir + "/main.log", p, clock());
  ASSERT_TRUE(f);
  for (int i = 0; i < 7; ++i) {
    (*f)->write("0123456789\n");
    // Gives each rotation its own name: they run from second 08 to 13, and dropping 08 leaves 09
    // to 13.
    now += 1s;
  }
  (*f)->WaitForArchives();
  auto names = backups();
  ASSERT_EQ(names.size(), 5u);
  // Six rotations happened (first write never rotates); the oldest went.
  EXPECT_EQ(names.front(), "main-2026-03-04T05-06-09.089.log.gz");
  EXPECT_EQ(names.back(), "main-2026-03-04T05-06-13.089.log.gz");
}

TEST_F(RotatingFileTest, BackupsOlderThanThirtyDaysAreRemoved) {
  // Thirty days before `now` is 2 February: the January file falls before it, the March one after.
  // Three backups are under the limit of five, so age alone decides.
  std::ofstream(dir + "/main-2026-01-01T00-00-00.000.log.gz") << "old";
  std::ofstream(dir + "/main-2026-03-01T00-00-00.000.log.gz") << "recent";
  std::ofstream(dir + "/unrelated.txt") << "keep";
  RotationPolicy p;
  p.maxBytes = 5;
  auto f = RotatingFile::Open(dir + "/main.log", p, clock());
  ASSERT_TRUE(f);
  (*f)->write("hello\n");
  (*f)->write("again\n");
  (*f)->WaitForArchives();
  auto names = backups();
  EXPECT_EQ(names, (std::vector<std::string>{"main-2026-03-01T00-00-00.000.log.gz",
                                             "main-2026-03-04T05-06-07.089.log.gz", "unrelated.txt"}));
}

TEST_F(RotatingFileTest, AppendsToAnExistingFileAndCountsItsSize) {
  // 90 bytes on disk plus 20 pass 100 only if Open counts what is already there.
  std::ofstream(dir + "/main.log") << std::string(90, 'x');
  RotationPolicy p;
  p.maxBytes = 100;
  auto f = RotatingFile::Open(dir + "/main.log", p, clock());
  ASSERT_TRUE(f);
  (*f)->write(std::string(20, 'y'));
  (*f)->WaitForArchives();
  EXPECT_EQ(backups().size(), 1u);
}

// A disk that takes only the start of a record: the file size limit plays the full disk.
TEST_F(RotatingFileTest, RecordCutShortByAFullDiskIsTakenBackAndTheNextOneStartsOnItsOwnLine) {
  auto f = RotatingFile::Open(dir + "/main.log");
  ASSERT_TRUE(f) << f.error().text();
  (*f)->write("{\"n\":1}\n");
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
  rlimit tight = before;
  // The first record takes 8 bytes, so 4 of the next fit before the write fails; they are
  // truncated away, back to 8.
  tight.rlim_cur = 12;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  (*f)->write("{\"n\":2,\"cut\":\"short\"}\n");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  std::signal(SIGXFSZ, previous);
  (*f)->write("{\"n\":3}\n");
  std::ifstream in(dir + "/main.log");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\"n\":1}\n{\"n\":3}\n");
}

TEST_F(RotatingFileTest, UnopenableFileIsAnError) {
  // Directories can't be created under /proc, even by root; that error is ignored and the failed
  // open is what gets reported.
  auto f = RotatingFile::Open("/proc/nonexistent-dir/main.log");
  EXPECT_FALSE(f);
}

}  // namespace
}  // namespace ombrix::log
