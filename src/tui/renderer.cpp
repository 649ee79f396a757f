/*
 * Cuts each view to the window, then compares it with the lines remembered from the last frame.
 * Those are replaced at once, so the caller must write every returned frame in order.
 */
#include "tui/renderer.h"

#include <algorithm>

#include "tui/ansi.h"
#include "tui/layout.h"
#include "tui/width.h"

namespace ombrix::tui {
namespace {

// Terminal rows count from one: index 0 gives "\x1b[1;1H".
std::string moveTo(std::size_t row) { return "\x1b[" + std::to_string(row + 1) + ";1H"; }

}  // namespace

void Renderer::Resize(int width, int height) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  full_ = true;
}

std::string Renderer::Frame(std::string_view view) {
  auto lines = SplitLines(view);
  if (height_ > 0 && static_cast<int>(lines.size()) > height_) lines.resize(static_cast<std::size_t>(height_));
  if (width_ > 0) {
    for (auto& l : lines) l = Truncate(l, width_);
  }
  if (!full_ && lines == lines_) return {};

  std::string out;
  if (full_) out += "\x1b[H\x1b[2J";
  // The longer of both counts: going from three lines to one still visits indexes 1 and 2 to erase
  // them.
  std::size_t rows = std::max(lines.size(), lines_.size());
  for (std::size_t i = 0; i < rows; ++i) {
    if (i < lines.size()) {
      if (!full_ && i < lines_.size() && lines_[i] == lines[i]) continue;
      out += moveTo(i);
      out += lines[i];
      out += "\x1b[0m";
      // Erasing after a full line would erase its last cell on some terminals.
      if (width_ == 0 || StringWidth(lines[i]) < width_) out += "\x1b[K";
    } else if (!full_) {
      out += moveTo(i) + "\x1b[2K";
    }
  }
  lines_ = std::move(lines);
  full_ = false;
  return out;
}

}  // namespace ombrix::tui
