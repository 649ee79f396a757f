#pragma once
// Where the agent finds the tray module.
#include <filesystem>

#include "core/error.h"

namespace ombrix::agent::tray {

// The first of <exeDir>/libombrix-tray.so (a build tree) and <exeDir>/../lib/ombrix/tray/libombrix-tray.so
// (installed, /usr/bin/ombrix -> /usr/lib/ombrix/tray/) that exists.
Result<std::filesystem::path> modulePath(const std::filesystem::path& exeDir);

}  // namespace ombrix::agent::tray
