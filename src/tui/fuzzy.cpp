/*
 * Ranks strings against typed letters. FuzzyFind folds the pattern once, then tries two placements
 * in each target: the earliest letters in order, and the first unbroken run. Both are scored by
 * the same rule and the better one is kept. An empty pattern matches every target with score 0, so
 * the original order stands.
 */
#include "tui/fuzzy.h"

#include <algorithm>
#include <optional>

#include "tui/utf8.h"

namespace ombrix::tui {
namespace {

// Only ASCII letters are folded; other characters must match exactly.
char32_t fold(char32_t r) { return (r >= U'A' && r <= U'Z') ? r - U'A' + U'a' : r; }

bool boundary(const std::u32string& t, std::size_t i) {
  if (i == 0) return true;
  char32_t prev = t[i - 1];
  if (prev == U' ' || prev == U'-' || prev == U'_' || prev == U'/' || prev == U'.' || prev == U':') return true;
  return (prev >= U'a' && prev <= U'z') && (t[i] >= U'A' && t[i] <= U'Z');
}

// A letter right after the previous match earns 5, one at a word start 6, any other 1; a late
// first match costs up to 3.
int score(const std::u32string& target, const std::vector<int>& at) {
  int s = 0;
  for (std::size_t k = 0; k < at.size(); ++k) {
    auto i = static_cast<std::size_t>(at[k]);
    if (k > 0 && at[k] == at[k - 1] + 1) s += 5;
    else if (boundary(target, i)) s += 6;
    else s += 1;
  }
  if (!at.empty()) s -= std::min(at.front(), 3);
  return s;
}

std::optional<std::vector<int>> greedy(const std::u32string& p, const std::u32string& t) {
  std::vector<int> at;
  std::size_t j = 0;
  for (std::size_t i = 0; i < t.size() && j < p.size(); ++i) {
    if (fold(t[i]) == p[j]) {
      at.push_back(static_cast<int>(i));
      ++j;
    }
  }
  if (j < p.size()) return std::nullopt;
  return at;
}

std::optional<std::vector<int>> substring(const std::u32string& p, const std::u32string& t) {
  if (p.size() > t.size()) return std::nullopt;
  for (std::size_t i = 0; i + p.size() <= t.size(); ++i) {
    bool ok = true;
    for (std::size_t k = 0; k < p.size() && ok; ++k) ok = fold(t[i + k]) == p[k];
    if (!ok) continue;
    std::vector<int> at;
    for (std::size_t k = 0; k < p.size(); ++k) at.push_back(static_cast<int>(i + k));
    return at;
  }
  return std::nullopt;
}

}  // namespace

std::vector<FuzzyMatch> FuzzyFind(std::string_view pattern, const std::vector<std::string>& targets) {
  std::u32string p = ToRunes(pattern);
  for (auto& r : p) r = fold(r);
  std::vector<FuzzyMatch> out;
  for (std::size_t n = 0; n < targets.size(); ++n) {
    std::u32string t = ToRunes(targets[n]);
    auto g = greedy(p, t);
    if (!g) continue;
    FuzzyMatch m{static_cast<int>(n), score(t, *g), *g};
    // For "ab" in "a-ab", greedy takes 0 and 3 for 6+1 = 7, while the run at 2 and 3 gets 6+5-2 =
    // 9 and wins. Ties also go to the run.
    if (auto s = substring(p, t)) {
      int sc = score(t, *s);
      if (sc >= m.Score) m = {static_cast<int>(n), sc, *s};
    }
    out.push_back(std::move(m));
  }
  std::stable_sort(out.begin(), out.end(), [](const FuzzyMatch& a, const FuzzyMatch& b) { return a.Score > b.Score; });
  return out;
}

}  // namespace ombrix::tui
