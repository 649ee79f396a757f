#pragma once
// Turns successive views into the least output that updates the screen: only lines that
// changed are rewritten, so nothing flickers.
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::tui {

class Renderer {
 public:
  // The next frame redraws everything (the terminal reflows on a resize).
  void Resize(int width, int height);
  void Repaint() { full_ = true; }
  // Bytes that bring the screen from the last frame to view; empty when nothing changed.
  // Lines past the height are dropped and each line is cut to the width.
  std::string Frame(std::string_view view);

 private:
  int width_ = 0, height_ = 0;
  std::vector<std::string> lines_;
  bool full_ = true;
};

}  // namespace ombrix::tui
