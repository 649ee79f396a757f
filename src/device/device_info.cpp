/*
 * Turns system fact rows into a fixed-order JSON document and encodes it as Base64. Hardware and
 * software facts are collected separately, each from the first row of a query, with surrounding
 * space trimmed from the row values. A failed query or a missing required row stops the
 * collection, while a fact that is merely absent becomes an empty string. The Host functions
 * supply the clock, the user name and a fallback computer name, so tests can fix them.
 */
#include "device/device_info.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/base64.h"
#include "device/json_text.h"
#include "device/linux_system_facts.h"
#include "device/text.h"

namespace ombrix::device {
namespace {

std::string trimmed(std::string_view s) { return std::string(trimSpace(s)); }

// Looks up the effective uid in the password database and returns an empty string when there is no
// entry or the lookup fails.
std::string loginName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 when it has no suggested size, hence the fallback.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 for an unknown uid as well, so `found` has to be checked too. The name
  // points into `buf` and must be copied before that is destroyed.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name) return {};
  return found->pw_name;
}

Result<std::string> systemHostName() {
  // The zeroed array and the byte held back from gethostname keep the text terminated even if the
  // name is cut short.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return fail(std::string("gethostname: ") + std::strerror(errno));
  return std::string(name);
}

// Elapsed seconds with nanosecond fraction, as a duration's seconds are counted.
double secondsSince(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point now) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - from).count();
  // Whole seconds and the remainder are converted apart, then added. For 86400250000000 ns that is
  // 86400 + 0.25 = 86400.25.
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

// Appends `record` as a JSON object of the string members named, in the order given.
template <class T>
void appendObject(std::string& out, const T& record,
                  std::initializer_list<std::pair<const char*, std::string T::*>> members) {
  out += '{';
  // The separator is empty before the first member and a comma from then on, so no comma trails.
  for (const char* sep = ""; auto [key, member] : members) {
    out += sep;
    out += '"';
    // Keys are written as they are, so they must need no JSON escaping; the values go through
    // appendJsonString.
    out += key;
    out += "\":";
    appendJsonString(out, record.*member);
    sep = ",";
  }
  out += '}';
}

}  // namespace

Host Host::System() {
  return Host{
      .now = [] { return std::chrono::system_clock::now(); },
      .hostName = systemHostName,
      .userName = loginName,
  };
}

Result<HardwareInfo> collectHardwareInfo(const SystemFacts& facts) {
  auto systems = facts.ComputerSystem();
  if (!systems) return fail(systems.error());
  // An empty result is an error for the system and BIOS rows, but not for the product row, whose
  // absence just leaves the UUID empty.
  if (systems->empty()) return fail(kNoComputerSystem);
  auto bios = facts.BIOS();
  if (!bios) return fail(bios.error());
  if (bios->empty()) return fail(kNoBIOS);
  auto products = facts.ComputerSystemProduct();
  if (!products) return fail(products.error());

  const ComputerSystemRow& cs = systems->front();
  const BIOSRow& b = bios->front();
  HardwareInfo hw;
  hw.ModelName = trimmed(cs.Model);
  // The manufacturer fills the model identifier, and the SKU below fills the model number.
  hw.ModelIdentifier = trimmed(cs.Manufacturer);
  hw.ModelNumber = trimmed(cs.SystemSKUNumber);
  hw.SystemFirmwareVer = trimmed(b.SMBIOSBIOSVersion);
  hw.SerialNumber = trimmed(b.SerialNumber);
  if (!products->empty()) hw.HardwareUUID = trimmed(products->front().UUID);
  return hw;
}

Result<SoftwareInfo> collectSoftwareInfo(const SystemFacts& facts, const Host& host) {
  auto systems = facts.OperatingSystem();
  if (!systems) return fail(systems.error());
  if (systems->empty()) return fail(kNoOperatingSystem);
  const OperatingSystemRow& os = systems->front();

  SoftwareInfo sw;
  sw.ComputerName = trimmed(os.CSName);
  if (sw.ComputerName.empty() && host.hostName) {
    // A host name error is dropped on purpose: the name stays empty and the collection goes on.
    if (auto name = host.hostName()) sw.ComputerName = *name;
  }
  if (host.userName) sw.UserName = host.userName();

  // A missing caption and a blank one are treated alike from here on.
  std::string caption = trimmed(os.Caption.value_or(""));
  std::string version = trimmed(os.Version);
  if (!caption.empty() && !version.empty()) {
    // Caption "Debian" with version "12" gives "Debian (12)"; if one is empty, the other stands
    // alone without brackets.
    sw.SystemVersion = caption + " (" + version + ")";
  } else if (!caption.empty()) {
    sw.SystemVersion = caption;
  } else {
    sw.SystemVersion = version;
  }
  sw.KernelVersion = trimmed(os.BuildNumber);
  // Uses the already trimmed version when there is no build number.
  if (sw.KernelVersion.empty()) sw.KernelVersion = version;
  sw.BootVolume = trimmed(os.BootDevice);
  // Without a boot time the field stays empty, which differs from an uptime of "0".
  if (os.LastBootUpTime) {
    auto now = host.now ? host.now() : std::chrono::system_clock::now();
    sw.TimeSinceBoot = formatSeconds(secondsSince(*os.LastBootUpTime, now));
  }
  return sw;
}

std::string deviceInfoJson(const DeviceInfo& info) {
  std::string out = "{\"hardware\":";
  // The collector leaves the loader version, provisioning id and activation lock status unset, so
  // they appear as empty strings. The list order is the output order, and changing it changes the
  // signed text.
  appendObject(out, info.Hardware,
               {{"model_name", &HardwareInfo::ModelName}, {"model_identifier", &HardwareInfo::ModelIdentifier},
                {"model_number", &HardwareInfo::ModelNumber},
                {"system_firmware_version", &HardwareInfo::SystemFirmwareVer},
                {"os_loader_version", &HardwareInfo::OSLoaderVer}, {"serial_number", &HardwareInfo::SerialNumber},
                {"hardware_uuid", &HardwareInfo::HardwareUUID},
                {"provisioning_udid", &HardwareInfo::ProvisioningUDID},
                {"activation_lock_status", &HardwareInfo::ActivationLockStatus}});
  out += ",\"software\":";
  // Boot mode, secure virtual memory and system integrity protection are likewise written empty.
  appendObject(out, info.Software,
               {{"system_version", &SoftwareInfo::SystemVersion}, {"kernel_version", &SoftwareInfo::KernelVersion},
                {"boot_volume", &SoftwareInfo::BootVolume}, {"boot_mode", &SoftwareInfo::BootMode},
                {"computer_name", &SoftwareInfo::ComputerName}, {"user_name", &SoftwareInfo::UserName},
                {"secure_virtual_memory", &SoftwareInfo::SecureVirtualMemory},
                {"system_integrity_protection", &SoftwareInfo::SystemIntegrityProtection},
                {"time_since_boot", &SoftwareInfo::TimeSinceBoot}});
  out += '}';
  return out;
}

Result<std::string> GetDeviceInfo(const SystemFacts& facts, const Host& host) {
  DeviceInfo info;
  // Hardware goes first, so its error is the one reported when both halves would fail.
  auto hw = collectHardwareInfo(facts);
  if (!hw) return fail(hw.error());
  info.Hardware = std::move(*hw);
  auto sw = collectSoftwareInfo(facts, host);
  if (!sw) return fail(sw.error());
  info.Software = std::move(*sw);
  return base64Encode(deviceInfoJson(info));
}

Result<std::string> GetDeviceInfo() { return GetDeviceInfo(LinuxSystemFacts(), Host::System()); }

}  // namespace ombrix::device
