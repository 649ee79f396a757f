/*
 * Matches names against wildcard patterns, and against comma-separated lists of them in which a
 * negated entry overrides the plain ones. The list function cuts the list into entries and hands
 * each one to the single-pattern matcher.
 */
#include "clientconfig/ssh_pattern.h"

#include <cctype>
#include <string>

namespace ombrix::clientconfig::ssh {

bool MatchPattern(std::string_view text, std::string_view pattern) {
  // Iterative glob with one backtrack point: linear in practice, no recursion on hostile input.
  size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star first takes nothing; its place and the text position are noted so that it can
      // grow later.
      starP = p++;
      starT = t;
    } else if (starP != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching resumes behind it. For
      // "abcabd" and "*ab?", "abc" uses up the pattern too early, and the star grows to "abc"
      // before "abd" fits.
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

int MatchPatternList(std::string_view text, std::string_view list, bool lowerPattern) {
  bool positive = false;
  // "<=" lets an empty list, or the end after a trailing comma, count as one empty entry, which
  // matches only empty text.
  for (size_t start = 0; start <= list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view entry = list.substr(start, comma - start);
    start = comma + 1;
    bool negated = entry.starts_with('!');
    if (negated) entry.remove_prefix(1);
    std::string sub(entry);
    if (lowerPattern)
      for (auto& c : sub) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (MatchPattern(text, sub)) {
      // Returning at once makes a negated match final, even after a plain entry has matched.
      if (negated) return -1;
      positive = true;
    }
  }
  return positive ? 1 : 0;
}

}  // namespace ombrix::clientconfig::ssh
