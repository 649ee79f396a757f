#pragma once
// Test-only: a scripted agent behind the Ipc client.
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/client.h"

namespace ombrix::ipc::testing {

using nlohmann::json;

// Answers by method name ("IsHeadless", without the service prefix). A queued answer is used
// once; otherwise the standing answer; a method without either replies null (the zero record).
class FakeAgent : public ipc::Caller {
 public:
  struct Answer {
    bool ok = true;
    json reply;
    std::string error;
  };
  Status Call(const std::string& method, const json& arg, json& reply) override {
    std::string name = method.substr(method.find('.') + 1);
    calls.push_back(name);
    args.push_back(arg);
    Answer a;
    if (auto q = queued.find(name); q != queued.end() && !q->second.empty()) {
      a = q->second.front();
      q->second.pop_front();
    } else if (auto s = standing.find(name); s != standing.end()) {
      a = s->second;
    }
    if (!a.ok) return fail(a.error);
    reply = a.reply;
    return {};
  }
  void answer(const std::string& method, json reply) { standing[method] = {true, std::move(reply), {}}; }
  void failWith(const std::string& method, std::string error) { standing[method] = {false, nullptr, std::move(error)}; }
  void queue(const std::string& method, Answer a) { queued[method].push_back(std::move(a)); }
  // Calls other than the two start-up questions.
  std::vector<std::string> commandCalls() const {
    std::vector<std::string> out;
    for (auto& c : calls)
      if (c != "IsHeadless" && c != "IsUsingApiKey") out.push_back(c);
    return out;
  }

  std::vector<std::string> calls;
  std::vector<json> args;
  std::map<std::string, Answer> standing;
  std::map<std::string, std::deque<Answer>> queued;
};

}  // namespace ombrix::ipc::testing
