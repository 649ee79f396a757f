#pragma once
// Measuring, joining and placing rendered blocks (text of one or more lines).
#include <string>
#include <string_view>
#include <vector>

#include "tui/position.h"

namespace ombrix::tui {

std::vector<std::string> SplitLines(std::string_view block);
std::string JoinLines(const std::vector<std::string>& lines);
// Cells of the widest line.
int Width(std::string_view block);
// Lines of the block (an empty block is one line).
int Height(std::string_view block);

// Blocks side by side; shorter ones get blank lines around them as pos says.
std::string JoinHorizontal(Position pos, const std::vector<std::string>& blocks);
// Blocks stacked; narrower lines are padded with spaces as pos says.
std::string JoinVertical(Position pos, const std::vector<std::string>& blocks);

// The block in an area of width cells (or height lines); a larger block is left as it is.
std::string PlaceHorizontal(int width, Position pos, std::string_view block);
std::string PlaceVertical(int height, Position pos, std::string_view block);
std::string Place(int width, int height, Position h, Position v, std::string_view block);

}  // namespace ombrix::tui
