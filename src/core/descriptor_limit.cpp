/*
 * Lifts the soft open-file limit to the hard one, silently leaving it unchanged on failure.
 */
#include "core/descriptor_limit.h"

#include <sys/resource.h>

namespace ombrix {

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace ombrix
