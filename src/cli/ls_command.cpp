/*
 * Defines the `ls` command, which opens the interactive browser when `-o` is empty and otherwise
 * checks the format before streaming the resources to the output.
 */
#include <algorithm>
#include <cctype>
#include <string>

#include "cli/commands.h"
#include "cli/ls_browser.h"
#include "cli/stream_list_resources.h"
#include "core/log.h"

namespace ombrix::cli {
namespace {

CommandStatus ls(Context& c) {
  std::string output = c.String("output");
  // Folding case lets `-o JSONL` match. The unsigned char parameter is needed because std::tolower
  // is undefined for negative values other than EOF.
  std::transform(output.begin(), output.end(), output.begin(), [](unsigned char ch) { return std::tolower(ch); });
  if (output.empty()) {
    // An unset hasTerminal callback skips this check and the browser starts; a refusal carries
    // exit code 1.
    if (c.rt.hasTerminal && !c.rt.hasTerminal())
      return exitError(
          "The resource browser needs a terminal. To list resources without one, use `ombrix ls -o jsonl` or "
          "`ombrix ls -o yaml`.",
          1);
    if (auto st = runBrowser(c); !st) {
      log::error("Error running the resource browser", st.error());
      return fail(st.error());
    }
    return {};
  }
  if (output != "jsonl" && output != "yaml") {
    c.err() << "Invalid output format. Allowed values: jsonl, yaml" << std::endl;
    return fail("invalid output format");
  }
  if (auto st = streamListResources(c.cli.rpcClient, output, c.out()); !st) {
    log::error("Error listing resources", st.error());
    return fail(st.error());
  }
  return {};
}

}  // namespace

Command lsCommand() {
  return {"ls", "List data stores", {{"output", {"o"}, FlagKind::Text, "", "Output format. One of: jsonl, yaml"}}, ls, {}};
}

}  // namespace ombrix::cli
