/*
 * Caps the number of glibc malloc arenas and returns free heap memory on request.
 */
#include "core/allocator.h"

#include <malloc.h>

namespace ombrix::allocator {

void LimitArenas() { ::mallopt(M_ARENA_MAX, kArenas); }

void GiveBackFreedMemory() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  ::malloc_trim(0);
#endif
}

}  // namespace ombrix::allocator
