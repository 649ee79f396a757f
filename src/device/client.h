#pragma once
// The device-trust client: signs with the stored key and keeps that key fresh.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "device/device_info.h"
#include "device/secret_roles.h"
#include "device/system_facts.h"

namespace ombrix::device {

inline constexpr std::string_view kDeviceTrustPrivateKey = "device_trust_private_key";
inline constexpr const char* kNoCredentials = "no credentials found";

// Asks the control plane for this device's PEM key; the caller applies the request timeout.
using FetchKey = std::function<Result<std::string>(const std::string& deviceId)>;

struct SignedDeviceInfo {
  std::string DeviceInfo, Signature;
};

class DeviceTrustClient {
 public:
  // `facts` defaults to this machine's; `reader` and `writer` are usually the same store.
  DeviceTrustClient(FetchKey fetchKey, std::shared_ptr<SecretReader> reader, std::shared_ptr<SecretWriter> writer,
                    std::shared_ptr<const SystemFacts> facts = nullptr, Host host = Host::System());

  // Safe to call from any thread.
  Result<std::string> GetDeviceInfo() const;
  // Base64 of the DER ECDSA signature over the SHA-256 of `text`.
  Result<std::string> SignMessage(std::string_view text) const;
  // The device facts document and its signature; errors are returned, not logged.
  Result<SignedDeviceInfo> GetSignedDeviceInfo() const;
  // Device id: the trimmed BIOS serial number. On failure the stored key stays.
  Status FetchAndStoreDeviceTrustPrivateKey() const;

 private:
  FetchKey fetchKey_;
  std::shared_ptr<SecretReader> reader_;
  std::shared_ptr<SecretWriter> writer_;
  std::shared_ptr<const SystemFacts> facts_;
  Host host_;
};

}  // namespace ombrix::device
