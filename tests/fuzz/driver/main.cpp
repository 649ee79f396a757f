// The coverage-guided loop around one target's LLVMFuzzerTestOneInput, and its replay mode.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "corpus.h"
#include "coverage.h"
#include "crash_guard.h"
#include "dictionary.h"
#include "mutator.h"
#include "options.h"
#include "silent_log.h"

// The loop and the replay mode ignore its return value, so a target reports a failure only by
// bringing the process down.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Weak, so a target that defines no such function still links; the address is then null and main
// tests for that before calling.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace ombrix::fuzz {
namespace {

using Clock = std::chrono::steady_clock;

// These two bound only the limit worked out from the starting inputs; a --max-len on the command
// line is taken as given.
constexpr std::size_t kMinMaxLen = 4096;
constexpr std::size_t kMaxMaxLen = 1 << 20;

// Exactly `size` bytes on the heap, so a read one past the end is a sanitizer report.
void runTarget(const Input& input, const char* label) {
  // An empty input still gets a one-byte block, while the size handed to the target stays 0.
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[std::max<std::size_t>(input.size(), 1)]);
  if (!input.empty()) std::memcpy(copy.get(), input.data(), input.size());
  // The guard is told before the target runs, so a crash inside it can be tied to this input, and
  // is cleared before the copy is freed on return.
  setCurrentInput(copy.get(), input.size(), label);
  LLVMFuzzerTestOneInput(copy.get(), input.size());
  clearCurrentInput();
}

// Runs the input and tells whether it reached new coverage.
bool explore(const Input& input) {
  // Cleared before the run and merged after it, so the answer is about this one input.
  resetCoverage();
  enableRecording(true);
  runTarget(input, nullptr);
  // Switched off again at once, so that comparisons made between runs do not enter the dictionary.
  enableRecording(false);
  return mergeCoverage();
}

// Returns 1 at the first unreadable file. A crash ends the process inside runTarget, so the
// closing line is reached only when every listed file ran through.
int replay(const std::string& name, const Options& o) {
  std::size_t count = 0;
  for (const auto& path : o.inputs) {
    for (const auto& file : listInputs(path)) {
      Input input;
      if (!readInput(file, input)) {
        std::fprintf(stderr, "%s: cannot read %s\n", name.c_str(), file.c_str());
        return 1;
      }
      runTarget(input, file.c_str());
      ++count;
    }
  }
  std::printf("%s: replayed %zu inputs without a crash\n", name.c_str(), count);
  return 0;
}

int fuzz(const std::string& name, const Options& o) {
  std::error_code ec;
  for (const auto* dir : {&o.corpus, &o.out})
    if (!dir->empty()) std::filesystem::create_directories(*dir, ec);

  std::vector<Input> start;
  std::vector<std::string> folders = o.seeds;
  // Finds from earlier runs are read back as starting inputs beside the seeds.
  if (!o.corpus.empty()) folders.push_back(o.corpus);
  std::size_t largest = 0;
  for (const auto& folder : folders) {
    for (const auto& file : listInputs(folder)) {
      Input input;
      // Unlike in replay, an unreadable file is skipped and the run goes on.
      if (!readInput(file, input)) continue;
      largest = std::max(largest, input.size());
      start.push_back(std::move(input));
    }
  }
  // Twice the largest starting input, within the bounds: 1000 bytes give 4096, 3000 give 6000, and
  // 1 MiB stays at 1 MiB. With no inputs it is 4096.
  std::size_t maxLen = o.maxLen ? o.maxLen : std::clamp(2 * largest, kMinMaxLen, kMaxMaxLen);
  // The process id goes into the upper half, so fuzzers started at the same clock tick still draw
  // different numbers. The seed is printed so it can be passed back with --seed.
  std::uint64_t seed = o.seed ? o.seed
                              : static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()) ^
                                    (static_cast<std::uint64_t>(::getpid()) << 32);
  std::printf("%s: %zu starting inputs, max length %zu, seed %llu\n", name.c_str(), start.size(), maxLen,
              static_cast<unsigned long long>(seed));
  std::fflush(stdout);

  Corpus corpus(o.corpus);
  // Smallest first: of two inputs reaching the same edges, the short one is kept.
  std::stable_sort(start.begin(), start.end(), [](const Input& a, const Input& b) { return a.size() < b.size(); });
  for (auto& input : start) {
    if (input.size() > maxLen) input.resize(maxLen);
    if (explore(input)) corpus.add(std::move(input), false);
  }
  // Nothing to start from, or nothing that reached new coverage: the empty input is run for its
  // coverage and added whatever the result, so that pick has an entry to return.
  if (corpus.empty()) {
    explore({});
    corpus.add({}, false);
  }

  // Corpus picks and mutations draw from this one generator, so adding or reordering a draw
  // changes everything that follows for a given seed.
  Rng rng(seed);
  Mutator mutator(rng, maxLen);
  auto began = Clock::now();
  auto deadline = began + std::chrono::seconds(o.seconds);
  auto nextReport = began + std::chrono::seconds(60);
  std::uint64_t execs = 0;
  auto rate = [&](Clock::time_point now) {
    double secs = std::chrono::duration<double>(now - began).count();
    return secs > 0 ? static_cast<double>(execs) / secs : 0.0;
  };
  // The clock is read before each run, never during one, so the last input may pass the deadline
  // and --seconds=0 runs no mutations at all.
  for (;;) {
    auto now = Clock::now();
    if (now >= deadline) break;
    if (now >= nextReport) {
      std::printf("%s: %llu executions, %.0f execs/s, corpus %zu, edges %zu\n", name.c_str(),
                  static_cast<unsigned long long>(execs), rate(now), corpus.size(), edgeCount());
      std::fflush(stdout);
      // Counted from the previous due time, not from now, so a slow input does not shift the later
      // reports.
      nextReport += std::chrono::seconds(60);
    }
    Input input = corpus.pick(rng);
    mutator.mutate(input, corpus.pick(rng));
    if (explore(input)) corpus.add(std::move(input), true);
    ++execs;
  }
  auto end = Clock::now();
  std::printf("%s: %llu executions in %.0f s, %.0f execs/s, corpus %zu, edges %zu, crashes 0\n", name.c_str(),
              static_cast<unsigned long long>(execs), std::chrono::duration<double>(end - began).count(), rate(end),
              corpus.size(), edgeCount());
  return 0;
}

}  // namespace
}  // namespace ombrix::fuzz

int main(int argc, char** argv) {
  using namespace ombrix::fuzz;
  std::string name = std::filesystem::path(argv[0]).filename().string();
  auto options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s: %s\n%s", name.c_str(), options.error().text().c_str(), usage(name).c_str());
    return 2;
  }
  // Silenced before the target's own set-up, so its log records are dropped too.
  silenceLogs();
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  // Replay passes no folder: its inputs are files already and need only be named.
  installCrashGuard(options->replay ? std::string() : options->out, options->timeout);
  return options->replay ? replay(name, *options) : fuzz(name, *options);
}
