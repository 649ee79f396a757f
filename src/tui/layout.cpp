/*
 * Treats rendered text as rectangles of cells. Blocks are split into lines, padded by measured
 * width rather than byte count, and joined again. LeadingGap turns a position into the share of
 * free space that goes before the content; the remainder goes after it.
 */
#include "tui/layout.h"

#include <algorithm>

#include "tui/width.h"

namespace ombrix::tui {

// A trailing newline yields a final empty line: "a\n" gives "a" and "", which agrees with Height's
// count of 2.
std::vector<std::string> SplitLines(std::string_view block) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = block.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(block.substr(start));
      return lines;
    }
    lines.emplace_back(block.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

int Width(std::string_view block) {
  int w = 0;
  for (const auto& line : SplitLines(block)) w = std::max(w, StringWidth(line));
  return w;
}

int Height(std::string_view block) { return static_cast<int>(std::count(block.begin(), block.end(), '\n')) + 1; }

std::string JoinHorizontal(Position pos, const std::vector<std::string>& blocks) {
  if (blocks.empty()) return {};
  // A single block is returned as it is, without padding its lines to equal width.
  if (blocks.size() == 1) return blocks[0];
  std::vector<std::vector<std::string>> split;
  std::vector<int> widths;
  std::size_t tallest = 0;
  for (const auto& b : blocks) {
    split.push_back(SplitLines(b));
    widths.push_back(Width(b));
    tallest = std::max(tallest, split.back().size());
  }
  for (auto& lines : split) {
    int gap = static_cast<int>(tallest - lines.size());
    int before = LeadingGap(gap, pos);
    // The leading share of missing lines goes on top, and resize adds the rest below, so every
    // block reaches the tallest height.
    lines.insert(lines.begin(), static_cast<std::size_t>(before), std::string());
    lines.resize(tallest);
  }
  std::vector<std::string> out(tallest);
  for (std::size_t b = 0; b < split.size(); ++b) {
    for (std::size_t i = 0; i < tallest; ++i) {
      out[i] += split[b][i];
      // Every block keeps its own width so the next one starts in the same column.
      out[i].append(static_cast<std::size_t>(std::max(0, widths[b] - StringWidth(split[b][i]))), ' ');
    }
  }
  return JoinLines(out);
}

std::string JoinVertical(Position pos, const std::vector<std::string>& blocks) {
  if (blocks.empty()) return {};
  if (blocks.size() == 1) return blocks[0];
  int widest = 0;
  std::vector<std::string> lines;
  for (const auto& b : blocks) {
    for (auto& l : SplitLines(b)) lines.push_back(std::move(l));
  }
  // The widest line over all blocks is needed before any line can be padded.
  for (const auto& l : lines) widest = std::max(widest, StringWidth(l));
  for (auto& l : lines) {
    int gap = widest - StringWidth(l);
    int before = LeadingGap(gap, pos);
    l = std::string(static_cast<std::size_t>(before), ' ') + l + std::string(static_cast<std::size_t>(gap - before), ' ');
  }
  return JoinLines(lines);
}

std::string PlaceHorizontal(int width, Position pos, std::string_view block) {
  auto lines = SplitLines(block);
  int contentWidth = Width(block);
  if (contentWidth >= width) return std::string(block);
  for (auto& l : lines) {
    // With width 10 and lines of 2 and 4 cells, the block has 6 free cells. If 3 go before, the
    // short line gets 3 and 5, the long one 3 and 3, so their left edges stay aligned.
    int gap = width - StringWidth(l);
    // The block moves as one piece; each line then fills the area.
    int before = LeadingGap(width - contentWidth, pos);
    l = std::string(static_cast<std::size_t>(before), ' ') + l + std::string(static_cast<std::size_t>(gap - before), ' ');
  }
  return JoinLines(lines);
}

std::string PlaceVertical(int height, Position pos, std::string_view block) {
  auto lines = SplitLines(block);
  int gap = height - static_cast<int>(lines.size());
  if (gap <= 0) return std::string(block);
  // Blank lines are as wide as the block, so the added rows fill the same columns.
  std::string blank(static_cast<std::size_t>(Width(block)), ' ');
  int before = LeadingGap(gap, pos);
  lines.insert(lines.begin(), static_cast<std::size_t>(before), blank);
  lines.insert(lines.end(), static_cast<std::size_t>(gap - before), blank);
  return JoinLines(lines);
}

std::string Place(int width, int height, Position h, Position v, std::string_view block) {
  // Horizontal placement runs first, so the blank lines added next are measured from the widened
  // block.
  return PlaceVertical(height, v, PlaceHorizontal(width, h, block));
}

}  // namespace ombrix::tui
