#pragma once
// Where the installer of a published version is downloaded from.
#include <string>

namespace ombrix::agent::tray {

// Debian name of the architecture this program was built for.
const char* packageArch();
// <assets base>/desktop-app/linux/ombrix-desktop_<version>_linux_<arch>.deb
std::string installerUrl(const std::string& assetsBaseUrl, const std::string& version, const std::string& arch);

}  // namespace ombrix::agent::tray
