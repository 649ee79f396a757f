/*
 * Reads the arguments from left to right into Options and stops with an error at the first one it
 * cannot use. Defaults that depend on other options are filled in after the loop, so the order of
 * those options does not matter.
 */
#include "options.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace ombrix::fuzz {
namespace {

template <class T>
bool number(std::string_view text, T& out) {
  // The whole text must be a number in range for T: 60s, an empty value and an overflow are all
  // refused.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string usage(const std::string& program) {
  return "usage: " + program +
         " [--seeds=DIR]... [--corpus=DIR] [--out=DIR] [--seconds=N] [--max-len=N] [--timeout=N] [--seed=N]\n"
         "       " + program + " --replay FILE_OR_DIR...\n";
}

Result<Options> parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&](std::string_view name) -> std::optional<std::string_view> {
      // The sign must follow the name directly, which keeps --seeds=x from matching --seed. A bare
      // --out matches nothing and ends as an unknown argument.
      if (!a.starts_with(name) || a.size() <= name.size() || a[name.size()] != '=') return std::nullopt;
      return a.substr(name.size() + 1);
    };
    bool ok = true;
    if (a == "--replay") {
      o.replay = true;
    } else if (auto v = value("--seeds")) {
      o.seeds.emplace_back(*v);
    } else if (auto v = value("--corpus")) {
      o.corpus = *v;
    } else if (auto v = value("--out")) {
      o.out = *v;
    } else if (auto v = value("--seconds")) {
      ok = number(*v, o.seconds);
    } else if (auto v = value("--max-len")) {
      ok = number(*v, o.maxLen);
    } else if (auto v = value("--timeout")) {
      ok = number(*v, o.timeout);
    } else if (auto v = value("--seed")) {
      // Plain paths count only after --replay has been seen.
      ok = number(*v, o.seed);
    } else if (!a.starts_with("-") && o.replay) {
      o.inputs.emplace_back(a);
    } else {
      return fail("unknown argument: " + std::string(a));
    }
    if (!ok) return fail("bad number in " + std::string(a));
  }
  if (o.replay && o.inputs.empty()) return fail("--replay needs files or folders");
  if (o.out.empty()) o.out = o.corpus;
  return o;
}

}  // namespace ombrix::fuzz
