/*
 * Builds the border sets, whose values follow Border's field order: top, bottom, left, right, then
 * the upper and lower corners.
 */
#include "tui/border.h"

namespace ombrix::tui {

Border NormalBorder() { return {"─", "─", "│", "│", "┌", "┐", "└", "┘"}; }
Border RoundedBorder() { return {"─", "─", "│", "│", "╭", "╮", "╰", "╯"}; }
Border ThickBorder() { return {"━", "━", "┃", "┃", "┏", "┓", "┗", "┛"}; }
Border DoubleBorder() { return {"═", "═", "║", "║", "╔", "╗", "╚", "╝"}; }
Border HiddenBorder() { return {" ", " ", " ", " ", " ", " ", " ", " "}; }

}  // namespace ombrix::tui
