#pragma once
// A fast, seedable generator: runs repeat with the same --seed.
#include <cstddef>
#include <cstdint>

namespace ombrix::fuzz {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n); n must not be 0.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(unsigned oneIn) { return below(oneIn) == 0; }

 private:
  std::uint64_t state_;
};

}  // namespace ombrix::fuzz
