#pragma once
// The first message of a connection: no type byte, a length word and a 32-bit code.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix::sidecars::postgres::codec {

inline constexpr std::uint32_t kProtocolVersion30 = 196608;  // 3.0
inline constexpr std::uint32_t kSSLRequestCode = 80877103;
inline constexpr std::uint32_t kCancelRequestCode = 80877102;
inline constexpr std::uint32_t kGSSEncRequestCode = 80877104;

struct StartupMessage {
  static constexpr const char* kName = "StartupMessage";
  std::uint32_t ProtocolVersion = kProtocolVersion30;
  // In the client's order; a key appears once.
  std::vector<std::pair<std::string, std::string>> Parameters;

  const std::string* get(std::string_view key) const {
    for (auto& [k, v] : Parameters)
      if (k == key) return &v;
    return nullptr;
  }
  void set(std::string_view key, std::string value) {
    for (auto& [k, v] : Parameters)
      if (k == key) {
        v = std::move(value);
        return;
      }
    Parameters.emplace_back(std::string(key), std::move(value));
  }
};

struct SSLRequest {
  static constexpr const char* kName = "SSLRequest";
};

struct GSSEncRequest {
  static constexpr const char* kName = "GSSEncRequest";
};

struct CancelRequest {
  static constexpr const char* kName = "CancelRequest";
  std::uint32_t ProcessID = 0;
  std::string SecretKey;  // 4 bytes in protocol 3.0
};

}  // namespace ombrix::sidecars::postgres::codec
