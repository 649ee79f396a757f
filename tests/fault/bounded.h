#pragma once
// Hang guards for fault tests: every command and call returns, whatever the fault does to
// the program under test; a guard that trips is itself the finding.
#include <sys/types.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "cli_programs.h"

namespace ombrix::fault {

using namespace std::chrono_literals;

// A program (argv[0] absolute) with the session's environment and extraEnv on top, ended after
// limit (status 124 then). Outputs are kept among the test's artifacts.
e2e::CommandRun runBounded(const e2e::Session& s, const std::vector<std::string>& argv,
                           std::chrono::seconds limit = 60s, const std::vector<std::string>& extraEnv = {});
// `ombrix args...` the same way.
e2e::CommandRun ombrix(const e2e::Session& s, const std::vector<std::string>& args, std::chrono::seconds limit = 60s);

// The local port of a connect report ("... Listening on 127.0.0.1:N ..."), or 0.
int listeningPort(const std::string& connectOutput);

// Running and not a zombie.
bool processAlive(pid_t pid);

// fn on a thread of its own; nullopt when it has not returned within limit (the thread is then
// left behind, so fn must own what it uses).
template <class F>
auto within(std::chrono::milliseconds limit, F fn) -> std::optional<std::invoke_result_t<F>> {
  auto done = std::make_shared<std::promise<std::invoke_result_t<F>>>();
  auto result = done->get_future();
  std::thread([done, fn = std::move(fn)]() mutable { done->set_value(fn()); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace ombrix::fault
