/*
 * Keeps the SSH private key in one file under the home directory. Saving goes through the path
 * functions, which create the folder and tighten its mode on the way; removal builds the same path
 * without them, so it leaves no new folder behind. Failures come back as errors, not exceptions.
 */
#include "credentials/ssh_key_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/log.h"
#include "core/paths.h"
#include "core/atomic_file.h"
#include "core/os_error.h"

namespace ombrix::credentials {
namespace {

std::string keyFolderIn(const std::string& home) { return (std::filesystem::path(home) / ".ombrix").string(); }
std::string keyFileIn(const std::string& folder) { return folder + "/id_rsa"; }

}  // namespace

Result<std::string> GetSshPrivateKeyFolderPath(bool sandboxed) {
  auto home = paths::homeDir();
  if (!home) return std::unexpected(home.error());
  // Decided before anything is created; a missing home is reported first, even when sandboxed.
  if (sandboxed) return fail(kSandboxedKeyFolderError);
  std::string folder = keyFolderIn(*home);
  log::debug("Ssh private key folder path: " + folder);
  std::error_code ec;
  // The return value is false for a folder that already exists, so only ec tells of failure.
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(osError("mkdir", folder, ec.value()));
  // Other users may not even list the folder of a private key.
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(osError("chmod", folder, errno));
  return folder;
}

Result<std::string> GetSshPrivateKeyFilePath(bool sandboxed) {
  auto folder = GetSshPrivateKeyFolderPath(sandboxed);
  if (!folder) return std::unexpected(folder.error());
  return keyFileIn(*folder);
}

Status SaveSshPrivateKey(std::string_view key, bool sandboxed) {
  auto path = GetSshPrivateKeyFilePath(sandboxed);
  if (!path) return std::unexpected(path.error());
  // ssh refuses a key file that others can read.
  return WriteFileAtomic(*path, key, 0600, ExistingMode::Replace);
}

Status RemoveSshPrivateKey(bool sandboxed) {
  if (sandboxed) return {};  // a sandboxed agent never writes one
  auto home = paths::homeDir();
  if (!home) return std::unexpected(home.error());
  std::string path = keyFileIn(keyFolderIn(*home));
  // ENOENT covers a missing folder as well as a missing file, so removing twice succeeds.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(osError("remove", path, errno));
  return {};
}

}  // namespace ombrix::credentials
