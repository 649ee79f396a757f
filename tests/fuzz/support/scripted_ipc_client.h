#pragma once
// An agent stand-in for code that calls it through ipc::Ipc: each method answers with the
// reply set for it (JSON as the agent would send it) or fails with the error set for it.
#include <map>
#include <optional>
#include <string>

#include "ipc/client.h"

namespace ombrix::fuzz {

class ScriptedIpcClient : public ipc::Caller {
 public:
  // method: the full name ("Ipc.GetEmail"). Unscripted methods answer null (the zero record).
  void reply(const std::string& method, nlohmann::json value) { replies_[method] = std::move(value); }
  void failWith(const std::string& method, std::string error) { errors_[method] = std::move(error); }

  Status Call(const std::string& method, const nlohmann::json&, nlohmann::json& reply) override {
    if (auto e = errors_.find(method); e != errors_.end()) return fail(e->second);
    auto r = replies_.find(method);
    reply = r == replies_.end() ? nlohmann::json() : r->second;
    return {};
  }

 private:
  std::map<std::string, nlohmann::json> replies_;
  std::map<std::string, std::string> errors_;
};

}  // namespace ombrix::fuzz
