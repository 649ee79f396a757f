#pragma once
// Edge coverage of the instrumented code, gathered by the compiler's trace-pc and trace-cmp
// callbacks: a hit-count map per execution, and the set of edges any execution has reached.
#include <cstddef>
#include <cstdint>

namespace ombrix::fuzz {

inline constexpr std::size_t kMapSize = 1 << 16;

// Starts an execution: clears the hit counts and the previous-block memory.
void resetCoverage();
// Folds this execution's hits into the seen set; true when it reached an edge or a hit-count
// class no execution had reached before.
bool mergeCoverage();
// Edges reached by any execution so far.
std::size_t edgeCount();

}  // namespace ombrix::fuzz
