#pragma once
// Older name of core/rfc3339.h, still included by the tray tests.
#include "core/rfc3339.h"

namespace ombrix::auth {

using ombrix::formatRfc3339Utc;
using ombrix::Instant;
using ombrix::parseRfc3339;

}  // namespace ombrix::auth
