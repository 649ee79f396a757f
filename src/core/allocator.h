#pragma once
// The C library allocator's set-up for the agent, whose proxies' sessions run on several threads.

namespace ombrix::allocator {

// Allocator arenas the threads share: the main one and one more.
inline constexpr int kArenas = 2;

// Call before the process starts its threads. With glibc's default of eight arenas per core,
// each extra arena kept the peak its sessions reached once they ended (malloc_trim gives back
// only the main arena's top), leaving the process megabytes larger after every busy spell.
void LimitArenas();

// Returns freed memory to the system, for a server whose last session has just ended. Nothing
// under a sanitizer, whose allocator stands in for the C library's: trimming the C library's
// arenas then walks ones that were never set up.
void GiveBackFreedMemory();

}  // namespace ombrix::allocator
