#pragma once
// The device facts document: which facts, and their exact text form.
#include <chrono>
#include <functional>
#include <string>

#include "core/error.h"
#include "device/system_facts.h"

namespace ombrix::device {

struct HardwareInfo {
  std::string ModelName, ModelIdentifier, ModelNumber, SystemFirmwareVer, OSLoaderVer, SerialNumber,
      HardwareUUID, ProvisioningUDID, ActivationLockStatus;
};

struct SoftwareInfo {
  std::string SystemVersion, KernelVersion, BootVolume, BootMode, ComputerName, UserName, SecureVirtualMemory,
      SystemIntegrityProtection, TimeSinceBoot;
};

struct DeviceInfo {
  HardwareInfo Hardware;
  SoftwareInfo Software;
};

// What the software facts need beside the rows.
struct Host {
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<Result<std::string>()> hostName;
  std::function<std::string()> userName;  // empty when unknown

  // The real clock, host name and login name of the effective uid.
  static Host System();
};

inline constexpr const char* kNoComputerSystem = "deviceinfo: no computer system information found";
inline constexpr const char* kNoBIOS = "deviceinfo: no BIOS information found";
inline constexpr const char* kNoOperatingSystem = "deviceinfo: no operating system information found";

// Row errors are passed through unchanged.
Result<HardwareInfo> collectHardwareInfo(const SystemFacts& facts);
Result<SoftwareInfo> collectSoftwareInfo(const SystemFacts& facts, const Host& host);

// Compact JSON, keys in fixed order, every key present.
std::string deviceInfoJson(const DeviceInfo& info);

// Base64 of the JSON document, collected afresh on every call.
Result<std::string> GetDeviceInfo(const SystemFacts& facts, const Host& host);
// The same for this machine.
Result<std::string> GetDeviceInfo();

}  // namespace ombrix::device
