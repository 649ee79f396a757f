#include <gtest/gtest.h>

#include "tui/renderer.h"

namespace ombrix::tui {
namespace {

TEST(Renderer, FirstFrameDrawsAllThenOnlyChangedLines) {
  Renderer r;
  r.Resize(10, 5);
  EXPECT_EQ(r.Frame("ab\ncd"), "\x1b[H\x1b[2J\x1b[1;1Hab\x1b[0m\x1b[K\x1b[2;1Hcd\x1b[0m\x1b[K");
  EXPECT_EQ(r.Frame("ab\ncd"), "");
  EXPECT_EQ(r.Frame("ab\nxy\nz"), "\x1b[2;1Hxy\x1b[0m\x1b[K\x1b[3;1Hz\x1b[0m\x1b[K");
  // Lines that went away are cleared.
  EXPECT_EQ(r.Frame("ab"), "\x1b[2;1H\x1b[2K\x1b[3;1H\x1b[2K");
}

TEST(Renderer, CutsToTheWindowAndRedrawsAfterResize) {
  Renderer r;
  r.Resize(3, 2);
  // A full-width line is not followed by an erase.
  EXPECT_EQ(r.Frame("abcdef\n日本語\nhidden"), "\x1b[H\x1b[2J\x1b[1;1Habc\x1b[0m\x1b[2;1H日\x1b[0m\x1b[K");
  r.Resize(1, 1);
  EXPECT_EQ(r.Frame("abcdef\n日本語"), "\x1b[H\x1b[2J\x1b[1;1Ha\x1b[0m");
  r.Repaint();
  EXPECT_NE(r.Frame("abcdef"), "");
}

}  // namespace
}  // namespace ombrix::tui
