#pragma once
// SystemFacts of a Linux machine: DMI files, os-release, uname, mounts and /proc/stat.
#include <string>

#include "device/system_facts.h"

namespace ombrix::device {

class LinuxSystemFacts : public SystemFacts {
 public:
  // Files are read below `root`, so tests can point it at a fake tree; the host
  // name and kernel release always come from uname.
  explicit LinuxSystemFacts(std::string root = "/");

  // Each call returns exactly one row; unreadable files leave fields empty.
  Result<std::vector<ComputerSystemRow>> ComputerSystem() const override;
  Result<std::vector<BIOSRow>> BIOS() const override;
  Result<std::vector<ComputerSystemProductRow>> ComputerSystemProduct() const override;
  Result<std::vector<OperatingSystemRow>> OperatingSystem() const override;

 private:
  std::string read(const std::string& relative) const;

  std::string root_;
};

}  // namespace ombrix::device
