#pragma once
// The client used when no agent answered: every call fails the same way.
#include "ipc/client.h"

namespace ombrix::ipc {

inline constexpr const char* kUnavailable = "RPC client unavailable";

class UnavailableClient : public Caller {
 public:
  Status Call(const std::string& method, const nlohmann::json& arg, nlohmann::json& reply) override;
};

}  // namespace ombrix::ipc
