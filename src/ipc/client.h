#pragma once
// What the Ipc client holds: something that performs one named call.
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace ombrix::ipc {

class Caller {
 public:
  virtual ~Caller() = default;
  // method is the full name ("Ipc.GetAgent"). On error reply is left untouched and the
  // error text is exactly what the agent's handler returned.
  virtual Status Call(const std::string& method, const nlohmann::json& arg, nlohmann::json& reply) = 0;
};

}  // namespace ombrix::ipc
