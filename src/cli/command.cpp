/*
 * Gives an action typed access to flags that are stored as text. The getters report no errors: an
 * unknown name reads as empty, and text that doesn't parse becomes false or zero.
 */
#include "cli/command.h"

#include <algorithm>
#include <charconv>

#include "cli/duration.h"

namespace ombrix::cli {

Context::Context(Cli& c, Runtime& r, std::map<std::string, std::string> values, std::vector<std::string> given,
                 std::vector<std::string> args)
    : cli(c), rt(r), values_(values.begin(), values.end()), given_(std::move(given)), args_(std::move(args)) {}

std::string Context::String(std::string_view name) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::string() : it->second;
}

bool Context::Bool(std::string_view name) const { return String(name) == "true"; }

// Reads leading digits only, so "12x" gives 12; on overflow from_chars leaves v at 0.
std::int64_t Context::Int64(std::string_view name) const {
  auto text = String(name);
  std::int64_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

std::chrono::milliseconds Context::Duration(std::string_view name) const {
  return parseDuration(String(name)).value_or(std::chrono::milliseconds(0));
}

// Tells a typed value from a filled-in default, which the other getters can't.
bool Context::IsSet(std::string_view name) const {
  return std::find(given_.begin(), given_.end(), name) != given_.end();
}

}  // namespace ombrix::cli
