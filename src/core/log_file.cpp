#include "core/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <cstdio>
#include <ctime>
#include <vector>

namespace fs = std::filesystem;

namespace ombrix::log {
namespace {

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Compress src into src + ".gz" and remove src; on failure the plain file is kept.
bool gzipFile(const std::string& src) {
  std::string dst = src + ".gz";
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // The log holds the user's activity: the archive is as private as the live file.
  int outFd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (outFd >= 0) ::fchmod(outFd, 0600);
  // The fastest level: a busy proxy fills 10 MiB in seconds, and level 1 costs a third of the
  // default's CPU for an archive about a tenth larger.
  gzFile out = outFd < 0 ? nullptr : gzdopen(outFd, "wb1");
  if (!out) {
    if (outFd >= 0) ::close(outFd);
    ::close(in);
    return false;
  }
  std::vector<char> buf(1 << 16);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) { ok = false; break; }
    if (n == 0) break;
    if (gzwrite(out, buf.data(), static_cast<unsigned>(n)) != n) { ok = false; break; }
  }
  ::close(in);
  if (gzclose(out) != Z_OK) ok = false;
  if (!ok) {
    ::unlink(dst.c_str());
    return false;
  }
  ::unlink(src.c_str());
  return true;
}

// Keeps the newest maxBackups rotated files and drops any older than maxAge before now.
void pruneBackups(const std::string& path, const RotationPolicy& policy, std::chrono::system_clock::time_point now) {
  fs::path p(path);
  std::string prefix = p.stem().string() + "-";
  std::string ext = p.extension().string();
  struct Backup {
    std::string name;
    fs::path path;
  };
  std::vector<Backup> backups;
  std::error_code ec;
  for (auto& entry : fs::directory_iterator(p.parent_path(), ec)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    if (!name.ends_with(ext) && !name.ends_with(ext + ".gz")) continue;
    backups.push_back({name, entry.path()});
  }
  // Names carry the UTC rotation time, so name order is age order.
  std::sort(backups.begin(), backups.end(), [](auto& a, auto& b) { return a.name > b.name; });
  std::string cutoff = RotatingFile::backupName(path, now - policy.maxAge);
  cutoff = fs::path(cutoff).filename().string();
  for (std::size_t i = 0; i < backups.size(); ++i) {
    bool tooMany = policy.maxBackups > 0 && i >= static_cast<std::size_t>(policy.maxBackups);
    bool tooOld = policy.maxAge.count() > 0 && backups[i].name < cutoff;
    if (tooMany || tooOld) fs::remove(backups[i].path, ec);
  }
}

}  // namespace

RotatingFile::RotatingFile(std::string path, RotationPolicy policy, Clock clock)
    : path_(std::move(path)), policy_(policy), clock_(std::move(clock)) {}

RotatingFile::~RotatingFile() {
  joinArchiver();
  if (fd_ >= 0) ::close(fd_);
}

void RotatingFile::WaitForArchives() {
  std::lock_guard lock(mu_);
  joinArchiver();
}

void RotatingFile::joinArchiver() {
  if (archiver_.joinable()) archiver_.join();
}

// Compressing a full file takes a good part of a second: never in the thread that logs (an
// event loop, whose sessions would all wait), but on a thread of its own, one at a time.
void RotatingFile::archive(std::string backup) {
  joinArchiver();
  auto job = [backup = std::move(backup), path = path_, policy = policy_, now = clock_()] {
    if (policy.compress) gzipFile(backup);
    pruneBackups(path, policy, now);
  };
  try {
    archiver_ = std::thread(job);
  } catch (const std::system_error&) {
    job();
  }
}

Result<std::shared_ptr<RotatingFile>> RotatingFile::Open(std::string path, RotationPolicy policy, Clock clock) {
  std::shared_ptr<RotatingFile> f(new RotatingFile(std::move(path), policy, std::move(clock)));
  if (auto st = f->openExisting(); !st) return fail(st.error());
  return f;
}

Status RotatingFile::openExisting() {
  std::error_code ec;
  fs::create_directories(fs::path(path_).parent_path(), ec);
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ < 0) return fail(errnoText("open " + path_));
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return fail(errnoText("stat " + path_));
  size_ = static_cast<std::uint64_t>(st.st_size);
  return {};
}

std::string RotatingFile::backupName(const std::string& path, std::chrono::system_clock::time_point t) {
  fs::path p(path);
  std::string stem = p.stem().string();
  std::string ext = p.extension().string();
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - secs).count();
  std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H-%M-%S", &tm);
  std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms));
  std::string stamp = buf;
  return (p.parent_path() / (stem + "-" + stamp + ext)).string();
}

Status RotatingFile::rotate() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  std::string backup = backupName(path_, clock_());
  if (::rename(path_.c_str(), backup.c_str()) != 0 && errno != ENOENT) return fail(errnoText("rotate " + path_));
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ < 0) return fail(errnoText("open " + path_));
  size_ = 0;
  archive(std::move(backup));
  return {};
}

void RotatingFile::write(std::string_view line) {
  std::lock_guard lock(mu_);
  if (size_ + line.size() > policy_.maxBytes && size_ > 0) {
    if (!rotate()) return;
  }
  if (fd_ < 0) return;
  std::size_t written = 0;
  while (written < line.size()) {
    ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full disk may take the start of a record: cut it off again, or the next record, once
      // there is room, would be glued to it and neither would read as a record.
      off_t end = written ? ::lseek(fd_, 0, SEEK_CUR) : -1;
      if (end >= static_cast<off_t>(written)) (void)::ftruncate(fd_, end - static_cast<off_t>(written));
      return;
    }
    written += static_cast<std::size_t>(n);
  }
  size_ += written;
}

}  // namespace ombrix::log
