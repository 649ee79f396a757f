#pragma once
// The tray's two icons: PNG files shipped beside the program.
#include <string>

#include "agent/tray/facility.h"
#include "core/error.h"

namespace ombrix::agent::tray {

// Icon names (file name without ".png") in the icon folder; the tray module uses them too.
inline const char* iconName(Icon icon) {
  return icon == Icon::UpdateAvailable ? "ombrix-tray-update" : "ombrix-tray";
}
// <exe dir>/../share/ombrix/icons when installed, <exe dir>/share/ombrix/icons in a build tree.
Result<std::string> iconDirectory();

}  // namespace ombrix::agent::tray
