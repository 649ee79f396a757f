#pragma once
// Havoc-style mutation: a few stacked edits of one input, sometimes spliced with another.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rng.h"

namespace ombrix::fuzz {

using Input = std::vector<std::uint8_t>;

class Mutator {
 public:
  Mutator(Rng& rng, std::size_t maxLen) : rng_(rng), maxLen_(maxLen) {}

  // Changes `data` in place (never beyond maxLen); `other` is a second corpus input to splice from.
  void mutate(Input& data, const Input& other);

 private:
  void mutateOnce(Input& data, const Input& other);
  void flipBit(Input& d);
  void setByte(Input& d);
  void setInteresting(Input& d);
  void addSubtract(Input& d);
  void eraseChunk(Input& d);
  void insertChunk(Input& d);
  void copyChunk(Input& d);
  void splice(Input& d, const Input& other);
  void placeToken(Input& d);
  void fixLength(Input& d);
  void changeNumber(Input& d);

  std::size_t chunkLen(std::size_t limit);
  void insertAt(Input& d, std::size_t pos, const std::uint8_t* bytes, std::size_t n);
  void writeInt(Input& d, std::size_t pos, std::uint64_t v, unsigned width, bool bigEndian);

  Rng& rng_;
  std::size_t maxLen_;
};

}  // namespace ombrix::fuzz
