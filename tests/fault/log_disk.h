#pragma once
// The log folder on a disk of its own that a test fills up and frees again: a tiny tmpfs
// mounted over it (needs the right to mount). Without that right main.log is pointed at
// /dev/full instead, which takes nothing and never frees.
#include <string>

namespace ombrix::fault {

class LogDisk {
 public:
  explicit LogDisk(std::string logDir);
  ~LogDisk();  // unmounts
  LogDisk(const LogDisk&) = delete;
  LogDisk& operator=(const LogDisk&) = delete;

  // A tmpfs is mounted (else the /dev/full stand-in is in place).
  bool mounted() const { return mounted_; }
  // Takes every free byte (mounted only).
  void Fill();
  // Gives them back (mounted only).
  void Free();
  // Free bytes left.
  unsigned long long available() const;

 private:
  std::string dir_;
  bool mounted_ = false;
};

}  // namespace ombrix::fault
