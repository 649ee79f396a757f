#pragma once
// The agent errors the browser explains to the user; any other stays in the log.
#include <optional>
#include <string>

#include "core/error.h"

namespace ombrix::tui::browser {

// The status text for a known agent error, else nothing.
std::optional<std::string> RpcErrorText(const Error& err);

}  // namespace ombrix::tui::browser
