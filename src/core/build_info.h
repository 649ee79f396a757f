#pragma once
// Values fixed at build time and handed down from the process entry.
namespace ombrix {
inline constexpr const char* kServiceName = "ombrix";
inline constexpr const char* kVersion = OMBRIX_VERSION;
inline constexpr const char* kNetworkExtension = OMBRIX_NETWORK_EXTENSION;
}  // namespace ombrix
