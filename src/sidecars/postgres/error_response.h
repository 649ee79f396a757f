#pragma once
// The ErrorResponse a client gets when its session cannot be set up.
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix::sidecars::postgres {

// Severity "ERROR", SQLSTATE "08000" (connection_exception) and the text as message.
Result<std::string> makeErrorResponse(std::string_view message);

}  // namespace ombrix::sidecars::postgres
