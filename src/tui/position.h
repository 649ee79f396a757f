#pragma once
// Where a block sits in spare room: 0 at the top or left, 1 at the bottom or right.
namespace ombrix::tui {

struct Position {
  double value = 0.0;
  static const Position Top, Bottom, Left, Right, Center;
};

inline constexpr Position Position::Top{0.0};
inline constexpr Position Position::Bottom{1.0};
inline constexpr Position Position::Left{0.0};
inline constexpr Position Position::Right{1.0};
inline constexpr Position Position::Center{0.5};

// Cells (or lines) of gap that go before the block; odd gaps leave the extra one after.
inline int LeadingGap(int gap, Position pos) {
  if (gap <= 0) return 0;
  double v = pos.value < 0 ? 0 : (pos.value > 1 ? 1 : pos.value);
  return static_cast<int>(gap * v);
}

}  // namespace ombrix::tui
