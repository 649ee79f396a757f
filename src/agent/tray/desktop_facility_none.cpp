/*
 * Opening a tray fails at once in a build without it.
 */
#include "agent/tray/desktop_facility.h"

namespace ombrix::agent::tray {

Result<std::shared_ptr<Facility>> openDesktopFacility() { return fail("built without tray support"); }

}  // namespace ombrix::agent::tray
