#include "agent/tray/module_path.h"

#include "agent/tray/module/entry.h"

namespace ombrix::agent::tray {

Result<std::filesystem::path> modulePath(const std::filesystem::path& exeDir) {
  const std::filesystem::path candidates[] = {exeDir / kModuleFile, exeDir / "../lib/ombrix" / kModuleFile};
  for (const auto& path : candidates) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path.lexically_normal();
  }
  return fail(std::string(kModuleFile) + " not found in " + exeDir.string() + " or " +
              (exeDir / "../lib/ombrix").lexically_normal().string());
}

}  // namespace ombrix::agent::tray
