#pragma once
// Where the user's SSH private key is kept on disk for the SSH client.
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix::credentials {

inline constexpr const char* kSandboxedKeyFolderError = "the ssh private key folder is not available when sandboxed";

// ~/.ombrix, created with missing parents.
Result<std::string> GetSshPrivateKeyFolderPath(bool sandboxed);
// The folder followed by "/id_rsa".
Result<std::string> GetSshPrivateKeyFilePath(bool sandboxed);
// Replaces the key file whole: a new file gets 0600, an existing one keeps its permissions.
Status SaveSshPrivateKey(std::string_view key, bool sandboxed);

}  // namespace ombrix::credentials
