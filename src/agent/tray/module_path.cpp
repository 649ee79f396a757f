#include "agent/tray/module_path.h"

#include "agent/tray/module/entry.h"

namespace ombrix::agent::tray {

Result<std::filesystem::path> modulePath(const std::filesystem::path& exeDir) {
  // A folder of its own: a shared object right below /usr/lib/<name> makes the package run ldconfig.
  const std::filesystem::path installed = exeDir / "../lib/ombrix/tray";
  const std::filesystem::path candidates[] = {exeDir / kModuleFile, installed / kModuleFile};
  for (const auto& path : candidates) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path.lexically_normal();
  }
  return fail(std::string(kModuleFile) + " not found in " + exeDir.string() + " or " +
              installed.lexically_normal().string());
}

}  // namespace ombrix::agent::tray
