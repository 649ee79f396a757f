#pragma once
// The command table: each command with its usage text, flags and action; and what an action
// receives when it runs.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "cli/runtime.h"
#include "core/error.h"

namespace ombrix::cli {

enum class FlagKind { Text, Bool, Int64, Duration };

struct Flag {
  std::string name;
  std::vector<std::string> aliases;
  FlagKind kind = FlagKind::Text;
  std::string defaultValue;  // as it would be typed; empty: none
  std::string usage;
  bool required = false;
};

// An action's failure. Without an exit code the process logs it and exits with status 1;
// with one, its text is shown to the user and the process exits with that status.
struct CommandError {
  CommandError(Error e) : error(std::move(e)) {}  // NOLINT: plain errors convert
  CommandError(Error e, int code) : error(std::move(e)), exitCode(code) {}
  Error error;
  std::optional<int> exitCode;
};
using CommandStatus = std::expected<void, CommandError>;

inline std::unexpected<CommandError> exitError(std::string message, int code) {
  return std::unexpected(CommandError(Error(std::move(message)), code));
}

class Context;
using Action = std::function<CommandStatus(Context&)>;

struct Command {
  std::string name;
  std::string usage;
  std::vector<Flag> flags;
  Action action;  // none: the command only shows its help
  std::vector<Command> subcommands;
  // Positional arguments it takes at most; more are refused.
  std::size_t maxArgs = 0;
  // Its arguments go on to another program: flags count only before the first positional
  // argument, and any number of arguments is taken.
  bool passThrough = false;
};

// What an action sees: the shared Cli, the process's facilities, its flags and positional arguments.
class Context {
 public:
  // values: every flag of the command by name, defaults filled in; given: those on the command line.
  Context(Cli& cli, Runtime& rt, std::map<std::string, std::string> values, std::vector<std::string> given,
          std::vector<std::string> args);

  Cli& cli;
  Runtime& rt;

  const std::vector<std::string>& Args() const { return args_; }
  std::string String(std::string_view name) const;
  bool Bool(std::string_view name) const;
  std::int64_t Int64(std::string_view name) const;
  std::chrono::milliseconds Duration(std::string_view name) const;
  bool IsSet(std::string_view name) const;

  std::ostream& out() const { return *rt.out; }
  std::ostream& err() const { return *rt.err; }

 private:
  std::map<std::string, std::string, std::less<>> values_;
  std::vector<std::string> given_;
  std::vector<std::string> args_;
};

}  // namespace ombrix::cli
