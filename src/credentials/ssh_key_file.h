#pragma once
// Where the user's SSH private key is kept on disk for the SSH client.
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix::credentials {

inline constexpr const char* kSandboxedKeyFolderError = "the ssh private key folder is not available when sandboxed";

// ~/.ombrix, created with missing parents and always left 0700.
Result<std::string> GetSshPrivateKeyFolderPath(bool sandboxed);
// The folder followed by "/id_rsa".
Result<std::string> GetSshPrivateKeyFilePath(bool sandboxed);
// Replaces the key file whole; it ends 0600 whatever mode an older file had.
Status SaveSshPrivateKey(std::string_view key, bool sandboxed);
// Removes the key file, if there is one; the folder is neither created nor removed.
Status RemoveSshPrivateKey(bool sandboxed);

}  // namespace ombrix::credentials
