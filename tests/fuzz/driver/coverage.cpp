/*
 * Tells a fuzzer whether an execution did something new, and collects the values the code
 * compares. Compiled-in callbacks run at each basic block and count the step from the previous
 * block in gHits. The caller resets before an execution and merges after it; merging folds the
 * counts into gSeen, which lasts across executions. The comparison callbacks and the string hooks
 * feed a separate path, handing constants and operands to the dictionary.
 */
#include "coverage.h"

#include <cstring>

#include "dictionary.h"

namespace ombrix::fuzz {
namespace {

// Written from every basic block of the instrumented code: kept out of the sanitizers' reach.
alignas(64) std::uint8_t gHits[kMapSize];
// One bit per hit-count class, gathered over all executions; zero means the edge was never merged.
alignas(64) std::uint8_t gSeen[kMapSize];
std::uintptr_t gPrevious = 0;
std::size_t gEdges = 0;

// AFL's hit-count classes: an edge taken 3 times differs from one taken 30 times.
constexpr std::uint8_t bucket(std::uint8_t n) {
  if (n == 0) return 0;
  // Counts 1, 2 and 3 become bits 1, 2 and 4. From there each range has one bit, so 30 hits give
  // 32.
  if (n <= 3) return static_cast<std::uint8_t>(1u << (n - 1));
  if (n <= 7) return 8;
  if (n <= 15) return 16;
  if (n <= 31) return 32;
  if (n <= 127) return 64;
  return 128;
}

}  // namespace

void resetCoverage() {
  std::memset(gHits, 0, sizeof gHits);
  gPrevious = 0;
}

bool mergeCoverage() {
  bool fresh = false;
  const auto* words = reinterpret_cast<const std::uint64_t*>(gHits);
  for (std::size_t w = 0; w < kMapSize / 8; ++w) {
    // Most of the map is usually zero, so eight slots are skipped at a time; the array's alignment
    // allows the wider read.
    if (words[w] == 0) continue;
    for (std::size_t i = w * 8; i < w * 8 + 8; ++i) {
      std::uint8_t b = bucket(gHits[i]);
      // With classes 1 and 2 seen (3), three hits give 4, and 4 & ~3 is not zero: something new.
      if ((b & ~gSeen[i]) == 0) continue;
      // Checked before the bit is stored, so a slot counts as an edge once, however many classes
      // it gathers later.
      if (gSeen[i] == 0) ++gEdges;
      gSeen[i] |= b;
      fresh = true;
    }
  }
  return fresh;
}

std::size_t edgeCount() { return gEdges; }

}  // namespace ombrix::fuzz

using ombrix::fuzz::recordComparison;
using ombrix::fuzz::recordToken;

// "used" keeps the hooks although no code here calls them.
#define OMBRIX_FUZZ_HOOK extern "C" __attribute__((no_sanitize("address", "undefined"), used))

OMBRIX_FUZZ_HOOK void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  // The multiplication comes before the shift, which keeps the top 16 bits: 0 to 65535, matching
  // the map's size.
  std::uintptr_t here = (pc ^ (pc >> 15)) * 0x9E3779B97F4A7C15ull >> 48;
  std::uint8_t& slot = ombrix::fuzz::gHits[(here ^ ombrix::fuzz::gPrevious) & (ombrix::fuzz::kMapSize - 1)];
  // Never wraps back to zero, which would hide the edge.
  slot = static_cast<std::uint8_t>(slot + 1 + (slot == 255));
  // The shift makes A to B land elsewhere than B to A, and keeps tight loops from all falling into
  // slot 0.
  ombrix::fuzz::gPrevious = here >> 1;
}

// Constants the code compares against are what the mutator most needs to guess.
OMBRIX_FUZZ_HOOK void __sanitizer_cov_trace_const_cmp1(std::uint8_t, std::uint8_t) {}
OMBRIX_FUZZ_HOOK void __sanitizer_cov_trace_const_cmp2(std::uint16_t c, std::uint16_t) { recordComparison(c, 2); }
OMBRIX_FUZZ_HOOK void __sanitizer_cov_trace_const_cmp4(std::uint32_t c, std::uint32_t) { recordComparison(c, 4); }
OMBRIX_FUZZ_HOOK void __sanitizer_cov_trace_const_cmp8(std::uint64_t c, std::uint64_t) { recordComparison(c, 8); }
OMBRIX_FUZZ_HOOK void __sanitizer_cov_trace_cmp1(std::uint8_t, std::uint8_t) {}
OMBRIX_FUZZ_HOOK void __sanitizer_cov_trace_cmp2(std::uint16_t, std::uint16_t) {}
OMBRIX_FUZZ_HOOK void __sanitizer_cov_trace_cmp4(std::uint32_t, std::uint32_t) {}
OMBRIX_FUZZ_HOOK void __sanitizer_cov_trace_cmp8(std::uint64_t, std::uint64_t) {}
OMBRIX_FUZZ_HOOK void __sanitizer_cov_trace_cmpf(float, float) {}
OMBRIX_FUZZ_HOOK void __sanitizer_cov_trace_cmpd(double, double) {}
OMBRIX_FUZZ_HOOK void __sanitizer_cov_trace_switch(std::uint64_t value, std::uint64_t* cases) {
  (void)value;
  // The table starts with the number of cases and their width in bits, then the values. A width of
  // 32 is passed on as 4 bytes, and at most 64 cases are recorded.
  std::uint64_t n = cases[0], bits = cases[1];
  for (std::uint64_t i = 0; i < n && i < 64; ++i) recordComparison(cases[2 + i], static_cast<unsigned>(bits / 8));
}

// The sanitizers' interceptors report string and memory comparisons here.
OMBRIX_FUZZ_HOOK void __sanitizer_weak_hook_memcmp(void*, const void* a, const void* b, std::size_t n, int result) {
  // Operands that already match give the mutator nothing to aim for.
  if (result == 0) return;
  recordToken(a, n);
  recordToken(b, n);
}
OMBRIX_FUZZ_HOOK void __sanitizer_weak_hook_strncmp(void*, const char* a, const char* b, std::size_t n, int result) {
  if (result == 0) return;
  // The operands may lack a terminator within n bytes, so the length is bounded by n.
  recordToken(a, strnlen(a, n));
  recordToken(b, strnlen(b, n));
}
OMBRIX_FUZZ_HOOK void __sanitizer_weak_hook_strcmp(void*, const char* a, const char* b, int result) {
  if (result == 0) return;
  recordToken(a, std::strlen(a));
  recordToken(b, std::strlen(b));
}
OMBRIX_FUZZ_HOOK void __sanitizer_weak_hook_strcasecmp(void*, const char* a, const char* b, int result) {
  if (result == 0) return;
  recordToken(a, std::strlen(a));
  recordToken(b, std::strlen(b));
}
