#pragma once
// The agent holds two descriptors per proxied session; the usual soft limit of 1024 would end
// accepting long before the session caps do.

namespace ombrix {

// Raises this process's soft limit on open descriptors to its hard limit.
void RaiseDescriptorLimit();

}  // namespace ombrix
