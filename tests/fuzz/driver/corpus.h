#pragma once
// The inputs worth mutating: seeds and every input that reached new coverage, kept on disk
// under a name derived from their bytes so reruns continue where the last run stopped.
#include <cstdint>
#include <string>
#include <vector>

#include "mutator.h"

namespace ombrix::fuzz {

// 16 hex digits of a 64-bit FNV-1a hash. Async-signal-safe (out: 17 bytes).
void hashName(const std::uint8_t* data, std::size_t size, char out[17]);

// Regular files of a file or a folder (not recursive), sorted by name; unreadable ones skipped.
std::vector<std::string> listInputs(const std::string& path);
bool readInput(const std::string& path, Input& out);

class Corpus {
 public:
  // dir empty: nothing is written.
  explicit Corpus(std::string dir) : dir_(std::move(dir)) {}

  void add(Input input, bool save);
  bool empty() const { return inputs_.empty(); }
  std::size_t size() const { return inputs_.size(); }
  // Recent finds are picked more often: they lead to the newest code.
  const Input& pick(Rng& rng) const;

 private:
  std::string dir_;
  std::vector<Input> inputs_;
};

}  // namespace ombrix::fuzz
