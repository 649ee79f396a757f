#pragma once
// Messages drive every model; commands are work that ends in a message.
#include <any>
#include <chrono>
#include <concepts>
#include <functional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

namespace ombrix::tui {

// Any copyable value; models ask for the kinds they know with As<T>().
class Msg {
 public:
  Msg() = default;
  template <class T>
    requires(!std::same_as<std::decay_t<T>, Msg>)
  Msg(T&& value) : value_(std::forward<T>(value)) {}

  template <class T>
  const T* As() const {
    return std::any_cast<T>(&value_);
  }
  template <class T>
  bool Is() const {
    return As<T>() != nullptr;
  }
  bool Empty() const { return !value_.has_value(); }

 private:
  std::any value_;
};

// Runs away from the UI thread; a non-empty result is delivered to the model's Update.
// An empty Cmd means "nothing to do".
using Cmd = std::function<Msg()>;

struct QuitMsg {};
struct WindowSizeMsg {
  int Width = 0;
  int Height = 0;
};
// Commands run at the same time, each result delivered when ready.
struct BatchMsg {
  std::vector<Cmd> Cmds;
};
// Commands run one after another, each result delivered before the next starts.
struct SequenceMsg {
  std::vector<Cmd> Cmds;
};

// A command that ends the program (use as a Cmd: `return Quit;`).
Msg Quit();
// Empty commands are dropped; none left gives an empty Cmd, one gives itself.
Cmd Batch(std::vector<Cmd> cmds);
Cmd Sequence(std::vector<Cmd> cmds);

using Clock = std::chrono::steady_clock;
// Waits d, then reports fn's message. The wait ends early (with no message) when the
// program that runs it stops.
Cmd Tick(Clock::duration d, std::function<Msg(Clock::time_point)> fn);

// For the program's command threads: the stop that ends Tick waits early.
void SetCommandStop(std::stop_token stop);

}  // namespace ombrix::tui
