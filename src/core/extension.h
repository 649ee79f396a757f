#pragma once
// Network-extension hook; does nothing unless switched on at build time.
#include <string>
#include <vector>

#include "core/error.h"

namespace ombrix::extension {

Status ExecuteExtension(const std::vector<std::string>& args);
Result<std::string> getProxyCommandPath();

}  // namespace ombrix::extension
