#pragma once
// Box-drawing characters for the edges and corners of a styled block.
#include <string>

namespace ombrix::tui {

struct Border {
  std::string Top, Bottom, Left, Right;
  std::string TopLeft, TopRight, BottomLeft, BottomRight;
};

Border NormalBorder();   // ┌─┐ │ └─┘
Border RoundedBorder();  // ╭─╮ │ ╰─╯
Border ThickBorder();    // ┏━┓ ┃ ┗━┛
Border DoubleBorder();   // ╔═╗ ║ ╚═╝
Border HiddenBorder();   // spaces: keeps the room of a border without drawing one

}  // namespace ombrix::tui
