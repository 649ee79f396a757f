#pragma once
// The tray module's one entry point, shared by the module and the agent that loads it. Both are
// built by the same compiler from the same tree, so C++ types may cross.
#include <memory>
#include <string>

#include "agent/tray/facility.h"
#include "core/error.h"

namespace ombrix::agent::tray {

inline constexpr const char* kModuleFile = "libombrix-tray.so";
inline constexpr const char* kModuleEntry = "ombrix_tray_open";

// Opens the desktop's tray on the calling thread; fails without a session bus or a display.
// Icons are looked up in `iconDir`, or by name in the icon theme when it is empty.
using OpenTray = Result<std::shared_ptr<Facility>>(const std::string& iconDir);

}  // namespace ombrix::agent::tray

extern "C" [[gnu::visibility("default")]] ombrix::agent::tray::OpenTray ombrix_tray_open;
