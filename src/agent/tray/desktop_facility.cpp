/*
 * Opens the desktop tray through a shared module found relative to the running executable. After
 * the display check, loadModule resolves the entry point, which is then called with the icon
 * folder. An error on that path goes back to the caller, while missing icons cost only a warning.
 */
#include "agent/tray/desktop_facility.h"

#include <cstdlib>

#include "agent/tray/autostart.h"
#include "agent/tray/icons.h"
#include "agent/tray/module/entry.h"
#include "agent/tray/module_path.h"
#include "core/log.h"
#include "core/shared_library.h"

namespace ombrix::agent::tray {
namespace {

// A variable set to an empty string counts as unset.
bool hasValue(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

Result<OpenTray*> loadModule() {
  auto exe = executablePath();
  if (!exe) return fail(exe.error());
  auto path = modulePath(std::filesystem::path(*exe).parent_path());
  if (!path) return fail(path.error());
  auto lib = SharedLibrary::Open(path->string());
  if (!lib) return fail(lib.error());
  OpenTray* open = nullptr;
  if (auto st = lib->Bind(open, kModuleEntry); !st) return fail(st.error());
  return open;
}

}  // namespace

Result<std::shared_ptr<Facility>> openDesktopFacility() {
  // Without a display the module and the libraries behind it are never loaded.
  if (!hasValue("DISPLAY") && !hasValue("WAYLAND_DISPLAY")) return fail("no graphical session");
  auto open = loadModule();
  if (!open) return fail("cannot load the tray module", open.error());
  auto iconDir = iconDirectory();
  auto facility = (*open)(iconDir ? *iconDir : "");
  // The warning is logged only for a tray that opened; otherwise the caller gets the module's
  // error alone.
  if (facility && !iconDir) log::warn("Tray icons not found", iconDir.error());
  return facility;
}

}  // namespace ombrix::agent::tray
