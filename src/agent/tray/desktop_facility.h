#pragma once
// The tray of the user's desktop, when one can be shown.
#include <memory>

#include "agent/tray/facility.h"
#include "core/error.h"

namespace ombrix::agent::tray {

// A StatusNotifierItem (with its menu) on the session bus, drawn by the desktop's tray host, from
// the tray module loaded on first use. Fails without a graphical session, without the module (not
// built or not installed), or without a session bus. The facility belongs to the calling thread:
// Run must be called there.
Result<std::shared_ptr<Facility>> openDesktopFacility();

}  // namespace ombrix::agent::tray
