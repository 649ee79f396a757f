#pragma once
// Created at start and handed to the IPC server; sends nothing.
#include <map>
#include <string>

namespace ombrix::agent {

class Telemetry {
 public:
  // machineIdPath: where the machine's identifier is read (empty id when unreadable).
  static Telemetry New(const std::string& version, const std::string& machineIdPath = "/etc/machine-id");

  void CaptureEvent(const std::string&, const std::map<std::string, std::string>&) {}
  void Close() {}

  const std::string& uniqueID() const { return uniqueID_; }
  const std::string& version() const { return version_; }

 private:
  std::string uniqueID_;
  std::string version_;
};

// Lower-case hex HMAC-SHA256 of message keyed with key.
std::string hmacSha256Hex(const std::string& key, const std::string& message);

}  // namespace ombrix::agent
