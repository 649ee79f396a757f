#pragma once
// The tray of the user's desktop, when one can be shown.
#include <memory>

#include "agent/tray/facility.h"
#include "core/error.h"

namespace ombrix::agent::tray {

// A StatusNotifierItem (with its menu) on the session bus, drawn by the desktop's tray host.
// Fails without a graphical session, a session bus, or tray support in this build. The
// facility belongs to the calling thread: Run must be called there.
Result<std::shared_ptr<Facility>> openDesktopFacility();

}  // namespace ombrix::agent::tray
