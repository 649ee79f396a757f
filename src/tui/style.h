#pragma once
// How a block of text looks: text attributes and colours, padding, border, margin, a
// fixed width that wraps, alignment. Styles are values; each setter returns a changed copy.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "tui/border.h"
#include "tui/color.h"
#include "tui/position.h"

namespace ombrix::tui {

class Style {
 public:
  Style Bold(bool v = true) const;
  Style Italic(bool v = true) const;
  Style Faint(bool v = true) const;
  Style Underline(bool v = true) const;
  Style Reverse(bool v = true) const;
  Style Strikethrough(bool v = true) const;
  Style Foreground(TerminalColor c) const;
  Style Background(TerminalColor c) const;

  // Width includes padding, not border or margin; text wraps to fit inside it.
  Style Width(int w) const;
  Style Height(int h) const;
  // Limits applied last: extra cells and lines are cut.
  Style MaxWidth(int w) const;
  Style MaxHeight(int h) const;
  Style Align(Position horizontal) const;
  Style Align(Position horizontal, Position vertical) const;
  Style AlignVertical(Position vertical) const;
  // One line, no padding, border or margin: for styling parts of a line.
  Style Inline(bool v = true) const;

  // Like CSS: all; vertical, horizontal; top, horizontal, bottom; top, right, bottom, left.
  Style Padding(int all) const;
  Style Padding(int vertical, int horizontal) const;
  Style Padding(int top, int horizontal, int bottom) const;
  Style Padding(int top, int right, int bottom, int left) const;
  Style PaddingTop(int n) const;
  Style PaddingRight(int n) const;
  Style PaddingBottom(int n) const;
  Style PaddingLeft(int n) const;
  Style Margin(int all) const;
  Style Margin(int vertical, int horizontal) const;
  Style Margin(int top, int horizontal, int bottom) const;
  Style Margin(int top, int right, int bottom, int left) const;
  Style MarginTop(int n) const;
  Style MarginRight(int n) const;
  Style MarginBottom(int n) const;
  Style MarginLeft(int n) const;
  Style MarginBackground(TerminalColor c) const;

  // A border on every side, or on the sides given (top, right, bottom, left).
  Style Border(const tui::Border& b) const;
  Style Border(const tui::Border& b, bool top, bool right, bool bottom, bool left) const;
  Style BorderTop(bool v) const;
  Style BorderRight(bool v) const;
  Style BorderBottom(bool v) const;
  Style BorderLeft(bool v) const;
  Style BorderForeground(TerminalColor c) const;
  Style BorderBackground(TerminalColor c) const;

  // Text attributes and colours of other that this style leaves unset.
  Style Inherit(const Style& other) const;

  std::string Render(std::string_view text) const;

  bool GetBold() const { return bold_.value_or(false); }
  bool GetUnderline() const { return underline_.value_or(false); }
  bool GetReverse() const { return reverse_.value_or(false); }
  const TerminalColor& GetForeground() const { return fg_; }
  const TerminalColor& GetBackground() const { return bg_; }
  const TerminalColor& GetBorderForeground() const { return borderFg_; }
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  Position GetAlign() const { return alignH_; }
  int GetPaddingTop() const { return padding_[0]; }
  int GetPaddingRight() const { return padding_[1]; }
  int GetPaddingBottom() const { return padding_[2]; }
  int GetPaddingLeft() const { return padding_[3]; }
  int GetMarginTop() const { return margin_[0]; }
  int GetMarginRight() const { return margin_[1]; }
  int GetMarginBottom() const { return margin_[2]; }
  int GetMarginLeft() const { return margin_[3]; }
  bool GetBorderTop() const { return side(0); }
  bool GetBorderRight() const { return side(1); }
  bool GetBorderBottom() const { return side(2); }
  bool GetBorderLeft() const { return side(3); }
  // Cells taken by margins, padding and border on the left and right (or lines above
  // and below): what a caller subtracts from its room to size the content.
  int GetHorizontalFrameSize() const;
  int GetVerticalFrameSize() const;

 private:
  bool side(int i) const;
  int borderWidth(int i) const;
  std::string textSgr() const;

  std::optional<bool> bold_, italic_, faint_, underline_, reverse_, strike_;
  TerminalColor fg_, bg_;
  int width_ = 0, height_ = 0, maxWidth_ = 0, maxHeight_ = 0;
  Position alignH_ = Position::Left, alignV_ = Position::Top;
  bool inline_ = false;
  std::array<int, 4> padding_{}, margin_{};  // top, right, bottom, left
  TerminalColor marginBg_;
  std::optional<tui::Border> border_;
  std::array<std::optional<bool>, 4> sides_{};
  TerminalColor borderFg_, borderBg_;
};

// The escape sequence that sets the given attributes; empty when there are none.
std::string Sgr(bool bold, bool italic, bool faint, bool underline, bool reverse, bool strike,
                const TerminalColor& fg, const TerminalColor& bg);
inline constexpr std::string_view kResetSgr = "\x1b[0m";

}  // namespace ombrix::tui
