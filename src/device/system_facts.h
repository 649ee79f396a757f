#pragma once
// The machine's hardware and operating-system rows, as the device facts read them.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace ombrix::device {

struct ComputerSystemRow {
  std::string Manufacturer, Model, SystemSKUNumber;
};

struct BIOSRow {
  std::string SerialNumber, SMBIOSBIOSVersion;
};

struct ComputerSystemProductRow {
  std::string UUID;
};

struct OperatingSystemRow {
  std::optional<std::string> Caption;  // may be absent
  std::string Version, BuildNumber, BootDevice, CSName;
  std::optional<std::chrono::system_clock::time_point> LastBootUpTime;  // absent when unknown
};

// Each query may fail or return no row; callers use the first row only.
class SystemFacts {
 public:
  virtual ~SystemFacts() = default;
  virtual Result<std::vector<ComputerSystemRow>> ComputerSystem() const = 0;
  virtual Result<std::vector<BIOSRow>> BIOS() const = 0;
  virtual Result<std::vector<ComputerSystemProductRow>> ComputerSystemProduct() const = 0;
  virtual Result<std::vector<OperatingSystemRow>> OperatingSystem() const = 0;
};

}  // namespace ombrix::device
