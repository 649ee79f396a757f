#include "core/allocator.h"

#include <malloc.h>

namespace ombrix::allocator {

void LimitArenas() { ::mallopt(M_ARENA_MAX, kArenas); }

}  // namespace ombrix::allocator
