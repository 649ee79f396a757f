/*
 * Gives a test's log folder a small capacity of its own, so that a full disk can be produced and
 * undone on demand. The constructor settles on one of two setups, and mounted_ carries that choice
 * to Fill, Free and the destructor.
 */
#include "log_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace ombrix::fault {
namespace {

constexpr const char* kFiller = "/filler";

}  // namespace

LogDisk::LogDisk(std::string logDir) : dir_(std::move(logDir)) {
  std::filesystem::create_directories(dir_);
  mounted_ = ::mount("ombrix-fault-logs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=128k,mode=0700") == 0;
  if (!mounted_) std::filesystem::create_symlink("/dev/full", dir_ + "/main.log");
}

LogDisk::~LogDisk() {
  // MNT_DETACH takes the folder away even while a process still holds a log file open on it.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

void LogDisk::Fill() {
  if (!mounted_) return;
  int fd = ::open((dir_ + kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  std::vector<char> block(4096, 'x');
  while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
  }
  // Then byte by byte, down to the last one a new page could give.
  while (fd >= 0 && ::write(fd, block.data(), 1) > 0) {
  }
  if (fd >= 0) ::close(fd);
}

void LogDisk::Free() {
  if (mounted_) ::unlink((dir_ + kFiller).c_str());
}

unsigned long long LogDisk::available() const {
  struct statvfs st{};
  if (::statvfs(dir_.c_str(), &st) != 0) return 0;
  // f_bavail counts blocks of f_frsize bytes: 32 free blocks of 4096 bytes make 131072, the whole
  // 128k.
  return static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
}

}  // namespace ombrix::fault
