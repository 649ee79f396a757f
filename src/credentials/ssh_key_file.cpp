#include "credentials/ssh_key_file.h"

#include <filesystem>
#include <system_error>

#include "core/log.h"
#include "core/paths.h"
#include "core/atomic_file.h"
#include "core/os_error.h"

namespace ombrix::credentials {

Result<std::string> GetSshPrivateKeyFolderPath(bool sandboxed) {
  auto home = paths::homeDir();
  if (!home) return std::unexpected(home.error());
  if (sandboxed) return fail(kSandboxedKeyFolderError);
  std::string folder = (std::filesystem::path(*home) / ".ombrix").string();
  log::debug("Ssh private key folder path: " + folder);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(osError("mkdir", folder, ec.value()));
  return folder;
}

Result<std::string> GetSshPrivateKeyFilePath(bool sandboxed) {
  auto folder = GetSshPrivateKeyFolderPath(sandboxed);
  if (!folder) return std::unexpected(folder.error());
  return *folder + "/id_rsa";
}

Status SaveSshPrivateKey(std::string_view key, bool sandboxed) {
  auto path = GetSshPrivateKeyFilePath(sandboxed);
  if (!path) return std::unexpected(path.error());
  return WriteFileAtomic(*path, key, 0600);
}

}  // namespace ombrix::credentials
