#pragma once
// How each kind of resource is handled: proxied, configured in a client's file, or neither.
#include <map>
#include <string>

#include "ipc/types.h"

namespace ombrix::ipc {

const std::map<std::string, Technology>& Technologies();
// The row for an exact, case-sensitive name; an empty row for any other.
Technology LookupTechnology(const std::string& name);

}  // namespace ombrix::ipc
