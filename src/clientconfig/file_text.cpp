/*
 * Reads whole files and creates folders with an exact mode, reporting failures as text that names
 * the operation and the path.
 */
#include "clientconfig/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "core/os_error.h"

namespace ombrix::clientconfig {

Result<std::optional<std::string>> ReadTextFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(osError("open", path, errno));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the read error is saved first.
      int err = errno;
      ::close(fd);
      return std::unexpected(osError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

Status CreateDirectories(const std::string& dir, mode_t mode) {
  namespace fs = std::filesystem;
  std::vector<fs::path> missing;
  std::error_code ec;
  // The missing folders are noted before any is created: with only /a present, /a/b/c gives /a/b/c
  // and /a/b. Folders that already existed are not in the list and keep their mode.
  for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  fs::create_directories(dir, ec);
  if (ec) {
    std::string reason = ec.message();
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return fail("mkdir " + dir + ": " + reason);
  }
  // Folders are created with the umask applied, so the mode is set explicitly afterwards.
  for (const auto& p : missing) ::chmod(p.c_str(), mode);
  return {};
}

}  // namespace ombrix::clientconfig
