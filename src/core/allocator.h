#pragma once
// The C library allocator's set-up for a process that runs a thread per session (the agent).

namespace ombrix::allocator {

// Allocator arenas the threads share: the main one and one more.
inline constexpr int kArenas = 2;

// Call before the process starts its threads. With glibc's default of eight arenas per core,
// each extra arena kept the peak its sessions reached once they ended (malloc_trim gives back
// only the main arena's top), leaving the process megabytes larger after every busy spell.
void LimitArenas();

}  // namespace ombrix::allocator
