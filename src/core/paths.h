#pragma once
// Per-user locations: home directory, runtime directory, log directory.
#include <string>

#include "core/error.h"

namespace ombrix::paths {

// $HOME, else the password database entry of the effective uid.
Result<std::string> homeDir();
// $XDG_RUNTIME_DIR, else /tmp/ombrix-<uid> (created 0700; refused when not ours or open to others).
Result<std::string> runtimeDir();
// The login name of the effective uid.
std::string currentUser();
// ~/AppData/Local/Ombrix/Logs, created with missing parents; always left 0700.
Result<std::string> GetLogDir();
// "~" or "~/..." against the home directory; anything else unchanged.
Result<std::string> expandTilde(const std::string& path);

}  // namespace ombrix::paths
