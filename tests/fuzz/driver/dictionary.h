#pragma once
// Tokens the code under test compared input against (integer constants, switch cases, memory
// and string comparisons), kept for the mutator to place into inputs.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ombrix::fuzz {

// Only while an input runs: comparisons of start-up code are no hint about inputs.
void enableRecording(bool on);
// value in its low `size` bytes (little-endian when placed; the mutator also swaps them).
void recordComparison(std::uint64_t value, unsigned size);
// Runs of 2..64 bytes.
void recordToken(const void* data, std::size_t size);

// A random recorded token, or nothing before the first one.
std::optional<std::string_view> pickToken(std::uint64_t random);

}  // namespace ombrix::fuzz
