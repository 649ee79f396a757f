/*
 * Runs the extension executable, found relative to this process's own binary, with the caller's
 * arguments, and turns a failed run or a non-zero exit into an error. When the build switch is
 * off, ExecuteExtension reports success before any path is looked up.
 */
#include "core/extension.h"

#include <filesystem>
#include <string_view>

#include "core/build_info.h"
#include "core/log.h"
#include "core/process.h"

namespace ombrix::extension {

Result<std::string> getProxyCommandPath() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("resolve executable path: " + ec.message());
  return (exe.parent_path() / "../Resources/ombrix-extension.app/Contents/MacOS/ombrix-extension").string();
}

Status ExecuteExtension(const std::vector<std::string>& args) {
  if (std::string_view(kNetworkExtension) != "true") return {};
  auto path = getProxyCommandPath();
  if (!path) return fail(path.error());
  std::string joined;
  // The joined text serves the log only; the arguments are handed on as separate entries, so a
  // space inside one does not split it.
  for (auto& a : args) joined += (joined.empty() ? "" : " ") + a;
  log::debug("Executing extension command: " + *path + " [" + joined + "]");
  std::vector<std::string> argv{*path};
  argv.insert(argv.end(), args.begin(), args.end());
  auto outcome = process::run(argv);
  if (!outcome) return fail(outcome.error());
  log::debug(outcome->out);
  if (outcome->exitCode != 0) return fail("exit status " + std::to_string(outcome->exitCode));
  return {};
}

}  // namespace ombrix::extension
