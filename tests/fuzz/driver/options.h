#pragma once
// The command line of every fuzz target.
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace ombrix::fuzz {

struct Options {
  bool replay = false;              // --replay: run each given file once and stop
  std::vector<std::string> inputs;  // replay: files or folders
  std::vector<std::string> seeds;   // --seeds=DIR, repeatable: read, never written
  std::string corpus;               // --corpus=DIR: read, and new finds written to it
  std::string out;                  // --out=DIR: crash inputs (default: the corpus folder)
  unsigned seconds = 60;            // --seconds=N
  std::size_t maxLen = 0;           // --max-len=N; 0: from the seeds
  // --timeout=N wall-clock seconds for one input; 0: none. Generous, as a fuzzer sharing a
  // busy machine can stall for seconds on an input that takes milliseconds.
  unsigned timeout = 60;
  std::uint64_t seed = 0;           // --seed=N; 0: from the clock
};

std::string usage(const std::string& program);
Result<Options> parseOptions(int argc, char** argv);

}  // namespace ombrix::fuzz
