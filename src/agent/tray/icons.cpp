/*
 * Finds the icon folder from the executable's location, trying the installed layout before the
 * build tree and taking the first that holds the normal icon.
 */
#include "agent/tray/icons.h"

#include <filesystem>

#include "agent/tray/autostart.h"

namespace ombrix::agent::tray {

Result<std::string> iconDirectory() {
  auto exe = executablePath();
  if (!exe) return fail(exe.error());
  auto bin = std::filesystem::path(*exe).parent_path();
  for (const auto& dir : {bin.parent_path() / "share/ombrix/icons", bin / "share/ombrix/icons"}) {
    std::error_code ec;
    // With an error code, a folder that cannot be examined counts as missing instead of throwing.
    if (std::filesystem::exists(dir / (std::string(iconName(Icon::Normal)) + ".png"), ec)) return dir.string();
  }
  return fail("tray icons not found near " + bin.string());
}

}  // namespace ombrix::agent::tray
