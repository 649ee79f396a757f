#pragma once
// Filtering by typed letters: a target matches when it holds the pattern's characters in
// order (case-insensitive); tighter matches rank first.
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::tui {

struct FuzzyMatch {
  int Index = 0;  // into the targets
  int Score = 0;
  std::vector<int> MatchedIndexes;  // character positions in the target
};

// Matching targets, best first; equal scores keep the targets' order.
std::vector<FuzzyMatch> FuzzyFind(std::string_view pattern, const std::vector<std::string>& targets);

}  // namespace ombrix::tui
