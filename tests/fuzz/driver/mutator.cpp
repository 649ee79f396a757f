/*
 * Turns one corpus input into a new one by stacking random edits in place. mutate draws how many,
 * mutateOnce picks each edit, and the edits share chunkLen for sizes, insertAt for growth and
 * writeInt for numbers. insertAt is the one way an input grows, which is where the length limit is
 * kept, while overwrites are clipped at the end of the input. Edits that find too little to work
 * on mostly hand over to a simpler one, so an empty input soon gains bytes. Tokens come from the
 * dictionary filled while earlier inputs ran.
 */
#include "mutator.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "dictionary.h"

namespace ombrix::fuzz {
namespace {

// Boundaries where length and count checks go wrong.
constexpr std::array<std::int64_t, 22> kInteresting = {
    0,     1,      -1,     2,      3,      4,      5,          7,          8,           16,        32,
    64,    100,    127,    128,    255,    256,    0x7fff,     0xffff,     0x10000,     0x7fffffff, -0x80000000ll};

}  // namespace

void Mutator::mutate(Input& data, const Input& other) {
  // 1, 2, 4, 8 or 16 edits, each count equally likely.
  unsigned rounds = 1u << rng_.below(5);
  for (unsigned i = 0; i < rounds; ++i) mutateOnce(data, other);
  // insertAt only refuses to grow an input that is already too long, so one that came in over the
  // limit is cut here.
  if (data.size() > maxLen_) data.resize(maxLen_);
}

void Mutator::mutateOnce(Input& d, const Input& other) {
  // Two labels on one edit double its share: setInteresting and placeToken get 2 in 13, the others
  // 1 in 13. The bound must match the number of labels.
  switch (rng_.below(13)) {
    case 0: flipBit(d); break;
    case 1: setByte(d); break;
    case 2:
    case 3: setInteresting(d); break;
    case 4: addSubtract(d); break;
    case 5: eraseChunk(d); break;
    case 6: insertChunk(d); break;
    case 7: copyChunk(d); break;
    case 8: splice(d, other); break;
    case 9:
    case 10: placeToken(d); break;
    case 11: fixLength(d); break;
    case 12: changeNumber(d); break;
  }
}

std::size_t Mutator::chunkLen(std::size_t limit) {
  if (limit == 0) return 0;
  // Mostly short edits, sometimes long ones.
  std::size_t cap = rng_.chance(4) ? limit : std::min<std::size_t>(limit, 16);
  // From 1 to limit, and 0 only for a limit of 0. Callers rely on n never exceeding limit when
  // they compute size - n + 1 as the range of positions.
  return 1 + rng_.below(cap);
}

// pos may be at most d.size(), and bytes must not point into d, as the insert may move its
// storage. What does not fit is dropped: with a limit of 100 and 98 bytes present, an 8-byte token
// leaves its first 2.
void Mutator::insertAt(Input& d, std::size_t pos, const std::uint8_t* bytes, std::size_t n) {
  if (d.size() >= maxLen_) return;
  n = std::min(n, maxLen_ - d.size());
  d.insert(d.begin() + static_cast<std::ptrdiff_t>(pos), bytes, bytes + n);
}

// Never grows the input; bytes that would fall past the end are left out. 0x0102 with width 2 is
// written 01 02 big-endian and 02 01 little-endian. width may be at most 8, or the shift would
// leave the 64 bits.
void Mutator::writeInt(Input& d, std::size_t pos, std::uint64_t v, unsigned width, bool bigEndian) {
  for (unsigned i = 0; i < width && pos + i < d.size(); ++i) {
    unsigned shift = 8 * (bigEndian ? width - 1 - i : i);
    d[pos + i] = static_cast<std::uint8_t>(v >> shift);
  }
}

void Mutator::flipBit(Input& d) {
  if (d.empty()) return setByte(d);
  d[rng_.below(d.size())] ^= static_cast<std::uint8_t>(1u << rng_.below(8));
}

void Mutator::setByte(Input& d) {
  auto b = static_cast<std::uint8_t>(rng_.next());
  // One time in eight the byte is inserted instead of overwriting; the + 1 lets it land after the
  // last byte.
  if (d.empty() || rng_.chance(8)) return insertAt(d, d.empty() ? 0 : rng_.below(d.size() + 1), &b, 1);
  d[rng_.below(d.size())] = b;
}

void Mutator::setInteresting(Input& d) {
  if (d.empty()) return setByte(d);
  static constexpr unsigned kWidths[] = {1, 2, 3, 4, 8};
  unsigned width = kWidths[rng_.below(std::size(kWidths))];
  // The cast keeps the bit pattern, so -1 fills any width with ff. A value wider than the field
  // loses its upper bytes: 0x10000 in two bytes is 0.
  auto v = static_cast<std::uint64_t>(kInteresting[rng_.below(kInteresting.size())]);
  writeInt(d, rng_.below(d.size()), v, width, rng_.chance(2));
}

void Mutator::addSubtract(Input& d) {
  if (d.empty()) return setByte(d);
  unsigned width = 1u << rng_.below(3);
  bool be = rng_.chance(2);
  std::size_t pos = rng_.below(d.size());
  std::uint64_t v = 0;
  // Read with the same width and byte order as it is written back, so carries cross bytes: ff 00
  // as a little-endian pair is 255, and adding 1 gives 00 01.
  for (unsigned i = 0; i < width && pos + i < d.size(); ++i) {
    unsigned shift = 8 * (be ? width - 1 - i : i);
    v |= std::uint64_t{d[pos + i]} << shift;
  }
  std::uint64_t delta = 1 + rng_.below(35);
  writeInt(d, pos, rng_.chance(2) ? v + delta : v - delta, width, be);
}

void Mutator::eraseChunk(Input& d) {
  if (d.size() < 2) return;
  // At most size - 1, so at least one byte stays. Of 10 bytes, a cut of 4 may start at 0 to 6.
  std::size_t n = chunkLen(d.size() - 1);
  std::size_t pos = rng_.below(d.size() - n + 1);
  d.erase(d.begin() + static_cast<std::ptrdiff_t>(pos), d.begin() + static_cast<std::ptrdiff_t>(pos + n));
}

void Mutator::insertChunk(Input& d) {
  std::size_t pos = d.empty() ? 0 : rng_.below(d.size() + 1);
  if (!d.empty() && rng_.chance(2)) {  // duplicate a part of the input
    std::size_t n = chunkLen(d.size());
    std::size_t from = rng_.below(d.size() - n + 1);
    // Copied out first, because inserting a vector's own range into itself is undefined.
    Input part(d.begin() + static_cast<std::ptrdiff_t>(from), d.begin() + static_cast<std::ptrdiff_t>(from + n));
    return insertAt(d, pos, part.data(), part.size());
  }
  Input fresh(chunkLen(64));
  std::uint8_t fill = static_cast<std::uint8_t>(rng_.next());
  bool same = rng_.chance(2);
  for (auto& b : fresh) b = same ? fill : static_cast<std::uint8_t>(rng_.next());
  insertAt(d, pos, fresh.data(), fresh.size());
}

void Mutator::copyChunk(Input& d) {
  if (d.size() < 2) return insertChunk(d);
  std::size_t n = chunkLen(d.size() / 2);
  std::size_t from = rng_.below(d.size() - n + 1), to = rng_.below(d.size() - n + 1);
  // The two ranges may overlap, hence memmove. The size stays the same.
  std::memmove(d.data() + to, d.data() + from, n);
}

void Mutator::splice(Input& d, const Input& other) {
  if (other.empty()) return insertChunk(d);
  if (rng_.chance(2)) {  // this input's head, the other's tail
    std::size_t cut = d.empty() ? 0 : rng_.below(d.size() + 1);
    std::size_t from = rng_.below(other.size());
    // Cut before inserting, so the tail gets the freed room: 4 bytes kept of 10 and a tail from
    // offset 5 of 8 make 7.
    d.resize(cut);
    insertAt(d, cut, other.data() + from, other.size() - from);
    return;
  }
  std::size_t n = chunkLen(other.size());
  std::size_t from = rng_.below(other.size() - n + 1);
  insertAt(d, d.empty() ? 0 : rng_.below(d.size() + 1), other.data() + from, n);
}

void Mutator::placeToken(Input& d) {
  auto token = pickToken(rng_.next());
  if (!token) return setInteresting(d);
  // A copy of its own, since the token is only a view into the dictionary's slot.
  std::string t(*token);
  if (rng_.chance(4)) std::reverse(t.begin(), t.end());  // integers in the other byte order
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(t.data());
  if (d.empty() || rng_.chance(2)) return insertAt(d, d.empty() ? 0 : rng_.below(d.size() + 1), bytes, t.size());
  std::size_t pos = rng_.below(d.size());
  for (std::size_t i = 0; i < t.size() && pos + i < d.size(); ++i) d[pos + i] = bytes[i];
}

// Length words announce what follows: make one agree with the bytes after it, or nearly.
void Mutator::fixLength(Input& d) {
  if (d.size() < 4) return setInteresting(d);
  static constexpr unsigned kWidths[] = {2, 3, 4};
  unsigned width = kWidths[rng_.below(std::size(kWidths))];
  // The size check above leaves at least one position even for the widest field. For 10 bytes,
  // width 2 and pos 3, after is 5, so the candidates are 5, 7, 10 and, by default, 6 to 8.
  std::size_t pos = rng_.below(d.size() - width + 1);
  std::size_t after = d.size() - pos - width;
  std::uint64_t v;
  switch (rng_.below(4)) {
    case 0: v = after; break;
    case 1: v = after + width; break;  // a length that counts itself
    case 2: v = d.size(); break;
    default: v = after + width - 1 + rng_.below(3); break;
  }
  writeInt(d, pos, v, width, rng_.chance(2));
}

// Text formats: a run of digits becomes another number.
void Mutator::changeNumber(Input& d) {
  if (d.empty()) return setByte(d);
  // The search goes forward only. Starting inside 1234 at the 3 replaces just 34 and keeps 12 in
  // front of the new number.
  std::size_t start = rng_.below(d.size());
  while (start < d.size() && !(d[start] >= '0' && d[start] <= '9')) ++start;
  if (start == d.size()) return setInteresting(d);
  std::size_t end = start;
  while (end < d.size() && d[end] >= '0' && d[end] <= '9') ++end;
  std::string text = std::to_string(kInteresting[rng_.below(kInteresting.size())] + (rng_.chance(2) ? 0 : 1));
  // Up to 30 nines; from 20 on the number no longer fits in 64 bits.
  if (rng_.chance(4)) text = std::string(1 + rng_.below(30), '9');
  d.erase(d.begin() + static_cast<std::ptrdiff_t>(start), d.begin() + static_cast<std::ptrdiff_t>(end));
  insertAt(d, start, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace ombrix::fuzz
