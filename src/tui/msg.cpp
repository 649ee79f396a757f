/*
 * Builds commands from other commands. Batch and Sequence run nothing themselves: their command
 * returns a message listing the group. Tick waits on the stop token of the thread that runs it.
 */
#include "tui/msg.h"

#include <stop_token>

#include "core/stop_wait.h"

namespace ombrix::tui {
namespace {

// One token per thread, so a command thread sets it before running its command; a default token
// never stops.
thread_local std::stop_token tCommandStop;

std::vector<Cmd> nonEmpty(std::vector<Cmd> cmds) {
  std::vector<Cmd> out;
  for (auto& c : cmds) {
    if (c) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

Msg Quit() { return QuitMsg{}; }

Cmd Batch(std::vector<Cmd> cmds) {
  cmds = nonEmpty(std::move(cmds));
  if (cmds.empty()) return {};
  if (cmds.size() == 1) return cmds[0];
  return [cmds = std::move(cmds)]() -> Msg { return BatchMsg{cmds}; };
}

Cmd Sequence(std::vector<Cmd> cmds) {
  cmds = nonEmpty(std::move(cmds));
  if (cmds.empty()) return {};
  if (cmds.size() == 1) return cmds[0];
  return [cmds = std::move(cmds)]() -> Msg { return SequenceMsg{cmds}; };
}

Cmd Tick(Clock::duration d, std::function<Msg(Clock::time_point)> fn) {
  return [d, fn = std::move(fn)]() -> Msg {
    // A wait cut short skips fn and yields the empty message.
    if (!waitFor(tCommandStop, d)) return {};
    return fn(Clock::now());
  };
}

void SetCommandStop(std::stop_token stop) { tCommandStop = std::move(stop); }

}  // namespace ombrix::tui
