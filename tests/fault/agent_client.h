#pragma once
// A test's own client of the agent's socket, and the check that the agent is still serving.
#include <functional>

#include "cli_programs.h"
#include "core/error.h"
#include "ipc/ipc_client.h"

namespace ombrix::fault {

Result<ipc::Ipc> dialAgent(const e2e::Session& s);

// One call over the agent's socket, named for failure messages, its value dropped.
struct AgentCall {
  const char* name;
  std::function<Status(ipc::Ipc&)> run;
};

template <class T>
Status outcome(const Result<T>& r) {
  return r ? Status{} : fail(r.error());
}

// The agent process runs and answers a status call (`ombrix version` names its version).
void expectAgentAnswers(const e2e::Session& s);

}  // namespace ombrix::fault
