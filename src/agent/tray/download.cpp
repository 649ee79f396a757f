/*
 * Composes the download address of the Debian package from base address, version and architecture.
 */
#include "agent/tray/download.h"

#include <cstdio>
#include <vector>

namespace ombrix::agent::tray {

// Any target other than 64-bit ARM reports amd64.
const char* packageArch() {
#if defined(__aarch64__)
  return "arm64";
#else
  return "amd64";
#endif
}

std::string installerUrl(const std::string& assetsBaseUrl, const std::string& version, const std::string& arch) {
  std::string base = assetsBaseUrl;
  while (base.ends_with('/')) base.pop_back();
  const char* format = "ombrix-desktop_%s_linux_%s.deb";
  // The fixed text and terminator take 27 bytes, so 64 spare ones rule out truncation.
  std::vector<char> file(version.size() + arch.size() + 64);
  std::snprintf(file.data(), file.size(), format, version.c_str(), arch.c_str());
  return base + "/desktop-app/" + "linux" + "/" + file.data();
}

}  // namespace ombrix::agent::tray
