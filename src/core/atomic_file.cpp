#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/os_error.h"

namespace ombrix {
namespace {

// The file the path names after following links; a missing file (or a dangling link,
// which is then replaced) is written at the path itself.
Result<std::string> resolveTarget(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real) {
    std::string out(real);
    std::free(real);
    return out;
  }
  if (errno == ENOENT) return path;
  return std::unexpected(osError("resolve", path, errno));
}

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(osError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void syncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename itself already happened
  ::close(fd);
}

}  // namespace

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t modeIfNew, ExistingMode existing) {
  auto target = resolveTarget(path);
  if (!target) return std::unexpected(target.error());

  mode_t mode = modeIfNew & 07777;
  bool existed = false;
  struct stat old{};
  if (::stat(target->c_str(), &old) == 0) {
    existed = true;
    if (existing == ExistingMode::Keep) mode = old.st_mode & 07777;
  } else if (errno != ENOENT) {
    return std::unexpected(osError("stat", *target, errno));
  }

  auto slash = target->rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target->substr(0, slash));
  std::string base = slash == std::string::npos ? *target : target->substr(slash + 1);
  std::string tmp = dir + "/." + base + ".tmp-XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(osError("create temporary file for", *target, errno));

  auto abandon = [&](Error e) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(e));
  };

  if (auto w = writeAll(fd, data, *target); !w) return abandon(w.error());
  if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    // Only root may hand the file back to its owner; anyone else keeps the file as theirs.
    (void)::fchown(fd, old.st_uid, old.st_gid);
  }
  // After the owner: a change of owner may clear set-id bits.
  if (::fchmod(fd, mode) != 0) return abandon(osError("chmod", *target, errno));
  if (::fsync(fd) != 0) return abandon(osError("sync", *target, errno));
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon(osError("close", *target, errno));
  if (::rename(tmp.c_str(), target->c_str()) != 0) return abandon(osError("rename", *target, errno));
  syncDirectory(dir);
  return {};
}

}  // namespace ombrix
