#pragma once
// File-system failures in the form "op path: reason", reason in lower case.
#include <string>

#include "core/error.h"

namespace ombrix {

Error osError(const std::string& op, const std::string& path, int errnum);

}  // namespace ombrix
