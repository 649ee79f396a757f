#pragma once
// Tells a dead internet connection apart from an unreachable control plane.
#include <chrono>
#include <string>

namespace ombrix::api {

class NetworkProbe {
 public:
  virtual ~NetworkProbe() = default;
  virtual bool Reachable() = 0;
};

// A TCP dial of "host:port" ("[v6]:port" too), closed at once.
class TcpProbe : public NetworkProbe {
 public:
  explicit TcpProbe(std::string address, std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool Reachable() override;

 private:
  std::string address_;
  std::chrono::milliseconds limit_;
};

}  // namespace ombrix::api
