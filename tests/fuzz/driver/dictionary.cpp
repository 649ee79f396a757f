#include "dictionary.h"

#include <cstring>

namespace ombrix::fuzz {
namespace {

constexpr std::size_t kSlots = 1024;
constexpr std::size_t kMaxToken = 64;

struct Slot {
  std::uint8_t size = 0;
  char bytes[kMaxToken];
};

// Same token, same slot: a full table overwrites instead of growing.
Slot gSlots[kSlots];
std::size_t gUsed[kSlots];
std::size_t gUsedCount = 0;
bool gRecording = false;

__attribute__((no_sanitize("address", "undefined"))) void store(const void* data, std::size_t size) {
  if (!gRecording || size < 2 || size > kMaxToken) return;
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  Slot& s = gSlots[h % kSlots];
  // Compared by hand: memcmp would call back into the comparison hooks.
  bool same = s.size == size;
  for (std::size_t i = 0; same && i < size; ++i) same = static_cast<unsigned char>(s.bytes[i]) == p[i];
  if (same) return;
  if (s.size == 0) gUsed[gUsedCount++] = h % kSlots;
  s.size = static_cast<std::uint8_t>(size);
  std::memcpy(s.bytes, p, size);
}

}  // namespace

void enableRecording(bool on) { gRecording = on; }

__attribute__((no_sanitize("address", "undefined"))) void recordComparison(std::uint64_t value, unsigned size) {
  // Zero and one are compared everywhere and tell nothing.
  if (!gRecording || value <= 1 || size < 2 || size > 8) return;
  unsigned char bytes[8];
  for (unsigned i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  store(bytes, size);
}

void recordToken(const void* data, std::size_t size) { store(data, size); }

std::optional<std::string_view> pickToken(std::uint64_t random) {
  if (gUsedCount == 0) return std::nullopt;
  const Slot& s = gSlots[gUsed[random % gUsedCount]];
  return std::string_view(s.bytes, s.size);
}

}  // namespace ombrix::fuzz
