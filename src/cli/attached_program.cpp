#include "cli/attached_program.h"

#include "core/process.h"

namespace ombrix::cli {

Result<int> runAttached(const std::vector<std::string>& argv, const Attached& options) {
  if (argv.empty()) return fail("no program to run");
  process::Attached attached;
  attached.env = options.env;
  attached.unset = options.unset;
  if (!options.withInput) attached.in = process::kNull;
  auto ending = process::runAttached(argv, attached);
  if (!ending) {
    // A failed start comes back as the bare reason; a failed wait names itself.
    if (ending.error().text().starts_with("wait: ")) return fail(ending.error());
    return fail("exec: \"" + argv[0] + "\": " + ending.error().text());
  }
  if (ending->signal != 0) return 128 + ending->signal;
  return ending->exitCode;
}

}  // namespace ombrix::cli
