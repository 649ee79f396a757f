/*
 * Reads fuzz inputs from disk, holds them in memory for mutation and writes new ones under a hash
 * of their content.
 */
#include "corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace ombrix::fuzz {

void hashName(const std::uint8_t* data, std::size_t size, char out[17]) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  static constexpr char kHex[] = "0123456789abcdef";
  // Digits are filled from the right, lowest four bits first: a hash ending in 0x2f puts 'f' in
  // out[15] and '2' in out[14].
  for (int i = 15; i >= 0; --i, h >>= 4) out[i] = kHex[h & 15];
  out[16] = '\0';
}

std::vector<std::string> listInputs(const std::string& path) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return {path};
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) out.push_back(it->path().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool readInput(const std::string& path, Input& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

void Corpus::add(Input input, bool save) {
  if (save && !dir_.empty()) {
    char name[17];
    hashName(input.data(), input.size(), name);
    // Equal bytes give an equal name, so saving an input again rewrites the same file.
    std::ofstream(dir_ + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  }
  inputs_.push_back(std::move(input));
}

// The corpus must hold at least one input. The reference points into inputs_, so a later add may
// invalidate it.
const Input& Corpus::pick(Rng& rng) const {
  std::size_t n = inputs_.size();
  // Picks among the last 16 added: with 100 inputs, an offset of 0 gives index 99 and 15 gives 84.
  if (n > 16 && rng.chance(4)) return inputs_[n - 1 - rng.below(16)];
  return inputs_[rng.below(n)];
}

}  // namespace ombrix::fuzz
