#pragma once
// The browser's native-messaging host manifest, written at agent start.
#include <string>
#include <vector>

namespace ombrix::nativemessaging {

inline constexpr const char* kManifestRelativePath =
    "/Library/Application Support/Google/Chrome/NativeMessagingHosts/com.ombrix.desktop.json";

std::string manifestText(const std::vector<std::string>& extensionIds);
// Failures are logged and otherwise ignored.
void WriteNativeMessagingManifest();

}  // namespace ombrix::nativemessaging
