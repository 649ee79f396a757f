/*
 * Opens, reads and replaces a kubeconfig file while owning its descriptor. An fd_ of -1 means
 * closed: moving hands the descriptor over and leaves -1 behind, so it is closed once, and Close
 * may be called again.
 */
#include "clientconfig/config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/atomic_file.h"
#include "core/os_error.h"

namespace ombrix::clientconfig::kubeconfig {

Result<ConfigFile> ConfigFile::Open(const std::string& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  return ConfigFile(path, fd);
}

ConfigFile::ConfigFile(ConfigFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

ConfigFile& ConfigFile::operator=(ConfigFile&& other) noexcept {
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ConfigFile::~ConfigFile() { Close(); }

void ConfigFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<std::string> ConfigFile::ReadAll() {
  if (fd_ < 0) return fail("read " + path_ + ": file already closed");
  std::string out;
  char buf[65536];
  // pread takes its own offset, so each ReadAll starts at byte 0 however often the file was read
  // before.
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd_, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(osError("read", path_, errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

// Works on the path, not the descriptor, so it does not need the file to be open.
Status ConfigFile::Replace(std::string_view data) {
  return WriteFileAtomic(path_, data, 0600);
}

}  // namespace ombrix::clientconfig::kubeconfig
