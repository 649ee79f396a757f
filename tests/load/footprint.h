#pragma once
// What a running process holds, read from /proc: resident memory, threads, open descriptors,
// and the check that a load left none of them behind.
#include <sys/types.h>

#include <chrono>
#include <string>

namespace ombrix::load {

// Resident memory a process may keep above its idle level once a load is over: the
// allocator's second arena and the C library's cache of a few thread stacks.
inline constexpr long kRssMarginKb = 4 * 1024;

struct Footprint {
  long rssKb = -1;
  int threads = -1;
  int fds = -1;

  bool valid() const { return rssKb >= 0 && threads >= 0 && fds >= 0; }
  std::string text() const;  // "RSS 12345 kB, 9 threads, 14 fds"
};

Footprint readFootprint(pid_t pid);

// The process at rest: read after a short pause, once what a warm-up started has ended.
Footprint idleFootprint(pid_t pid);

// Waits (up to timeout) until the process is back to the threads and descriptors of `idle`,
// then lets it settle for `settle` more; returns the last reading.
Footprint settledFootprint(pid_t pid, const Footprint& idle, std::chrono::milliseconds timeout,
                           std::chrono::milliseconds settle);

// Test expectations: the same threads and descriptors as at idle, resident memory within
// kRssMarginKb (not checked under sanitizers, whose allocators hold freed memory on purpose).
void expectBackToIdle(const Footprint& idle, const Footprint& after);

}  // namespace ombrix::load
