/*
 * Turns a Style value and a text into styled terminal lines. Setters change a copy, and nothing is
 * drawn until Render, which works from the inside out: it prepares and wraps the text, colours it,
 * adds padding, height and alignment, then border and margin, and last cuts to the limits. Later
 * stages measure the lines left by earlier ones, so the order decides what counts inside the
 * width. The frame-size getters use the same side test and the same default border as Render.
 */
#include "tui/style.h"

#include <algorithm>
#include <vector>

#include "tui/ansi.h"
#include "tui/layout.h"
#include "tui/utf8.h"
#include "tui/width.h"
#include "tui/wrap.h"

namespace ombrix::tui {
namespace {

// A tab becomes this many spaces whatever column it starts in; it does not advance to a tab stop.
constexpr int kTabWidth = 4;

// Adds a true-colour code, with a separator if codes are already there: kind "38" and 255, 0, 128
// give "38;2;255;0;128". A colour that does not resolve adds nothing.
void appendColor(std::string& codes, const char* kind, const TerminalColor& c) {
  auto rgb = c.Resolve();
  if (!rgb) return;
  if (!codes.empty()) codes += ';';
  codes += kind;
  codes += ";2;" + std::to_string(rgb->R) + ';' + std::to_string(rgb->G) + ';' + std::to_string(rgb->B);
}

// Ends each piece with a full reset, so pieces can be joined without one's look leaking into the
// next. Empty text yields no codes at all.
std::string wrapSgr(const std::string& sgr, std::string_view text) {
  if (sgr.empty() || text.empty()) return std::string(text);
  return sgr + std::string(text) + std::string(kResetSgr);
}

std::string spaces(int n) { return std::string(static_cast<std::size_t>(std::max(0, n)), ' '); }

// Repeats the edge's characters until they cover width cells.
std::string edge(const std::string& s, int width) {
  // An empty edge is drawn as spaces; this also keeps the modulo below from dividing by zero.
  std::u32string runes = ToRunes(s.empty() ? " " : s);
  std::string out;
  int used = 0;
  for (std::size_t i = 0; used < width; i = (i + 1) % runes.size()) {
    // A zero-width character still counts as one cell, otherwise the loop might never end.
    int w = std::max(1, RuneWidth(runes[i]));
    // A wide character that would overrun is replaced by spaces: a two-cell edge over 3 cells
    // gives one character and one space.
    if (used + w > width) {
      out.append(static_cast<std::size_t>(width - used), ' ');
      break;
    }
    AppendRune(out, runes[i]);
    used += w;
  }
  return out;
}

}  // namespace

// Codes are joined in a fixed order, attributes before colours, so equal settings give equal
// strings: bold and underline give "\x1b[1;4m".
std::string Sgr(bool bold, bool italic, bool faint, bool underline, bool reverse, bool strike,
                const TerminalColor& fg, const TerminalColor& bg) {
  std::string codes;
  auto flag = [&codes](bool on, const char* code) {
    if (!on) return;
    if (!codes.empty()) codes += ';';
    codes += code;
  };
  flag(bold, "1");
  flag(faint, "2");
  flag(italic, "3");
  flag(underline, "4");
  flag(reverse, "7");
  flag(strike, "9");
  appendColor(codes, "38", fg);
  appendColor(codes, "48", bg);
  if (codes.empty()) return {};
  return "\x1b[" + codes + "m";
}

// For the optional fields, passing false still counts as set: Inherit will not replace it, and a
// border side set to false makes the choice of sides explicit.
#define OMBRIX_SETTER(Name, Type, field) \
  Style Style::Name(Type v) const {      \
    Style s = *this;                     \
    s.field = v;                         \
    return s;                            \
  }

OMBRIX_SETTER(Bold, bool, bold_)
OMBRIX_SETTER(Italic, bool, italic_)
OMBRIX_SETTER(Faint, bool, faint_)
OMBRIX_SETTER(Underline, bool, underline_)
OMBRIX_SETTER(Reverse, bool, reverse_)
OMBRIX_SETTER(Strikethrough, bool, strike_)
OMBRIX_SETTER(Foreground, TerminalColor, fg_)
OMBRIX_SETTER(Background, TerminalColor, bg_)
OMBRIX_SETTER(Width, int, width_)
OMBRIX_SETTER(Height, int, height_)
OMBRIX_SETTER(MaxWidth, int, maxWidth_)
OMBRIX_SETTER(MaxHeight, int, maxHeight_)
OMBRIX_SETTER(Align, Position, alignH_)
OMBRIX_SETTER(AlignVertical, Position, alignV_)
OMBRIX_SETTER(Inline, bool, inline_)
OMBRIX_SETTER(PaddingTop, int, padding_[0])
OMBRIX_SETTER(PaddingRight, int, padding_[1])
OMBRIX_SETTER(PaddingBottom, int, padding_[2])
OMBRIX_SETTER(PaddingLeft, int, padding_[3])
OMBRIX_SETTER(MarginTop, int, margin_[0])
OMBRIX_SETTER(MarginRight, int, margin_[1])
OMBRIX_SETTER(MarginBottom, int, margin_[2])
OMBRIX_SETTER(MarginLeft, int, margin_[3])
OMBRIX_SETTER(MarginBackground, TerminalColor, marginBg_)
OMBRIX_SETTER(BorderTop, bool, sides_[0])
OMBRIX_SETTER(BorderRight, bool, sides_[1])
OMBRIX_SETTER(BorderBottom, bool, sides_[2])
OMBRIX_SETTER(BorderLeft, bool, sides_[3])
OMBRIX_SETTER(BorderForeground, TerminalColor, borderFg_)
OMBRIX_SETTER(BorderBackground, TerminalColor, borderBg_)
#undef OMBRIX_SETTER

Style Style::Align(Position horizontal, Position vertical) const { return Align(horizontal).AlignVertical(vertical); }

Style Style::Padding(int all) const { return Padding(all, all, all, all); }
Style Style::Padding(int v, int h) const { return Padding(v, h, v, h); }
Style Style::Padding(int top, int h, int bottom) const { return Padding(top, h, bottom, h); }
// Negative sizes become zero, because Render casts the row counts to std::size_t, where a negative
// number would turn huge.
Style Style::Padding(int top, int right, int bottom, int left) const {
  Style s = *this;
  s.padding_ = {std::max(0, top), std::max(0, right), std::max(0, bottom), std::max(0, left)};
  return s;
}
Style Style::Margin(int all) const { return Margin(all, all, all, all); }
Style Style::Margin(int v, int h) const { return Margin(v, h, v, h); }
Style Style::Margin(int top, int h, int bottom) const { return Margin(top, h, bottom, h); }
Style Style::Margin(int top, int right, int bottom, int left) const {
  Style s = *this;
  s.margin_ = {std::max(0, top), std::max(0, right), std::max(0, bottom), std::max(0, left)};
  return s;
}

// Leaves the side choices as they are: sides picked earlier stay picked, and if none were, all
// four are drawn.
Style Style::Border(const tui::Border& b) const {
  Style s = *this;
  s.border_ = b;
  return s;
}

// All four sides become explicit here, so a false one stays off.
Style Style::Border(const tui::Border& b, bool top, bool right, bool bottom, bool left) const {
  Style s = *this;
  s.border_ = b;
  s.sides_ = {top, right, bottom, left};
  return s;
}

// Sizes, padding, margins, borders and alignment are not taken over, only the text look.
Style Style::Inherit(const Style& o) const {
  Style s = *this;
  auto take = [](std::optional<bool>& mine, const std::optional<bool>& theirs) {
    if (!mine) mine = theirs;
  };
  take(s.bold_, o.bold_);
  take(s.italic_, o.italic_);
  take(s.faint_, o.faint_);
  take(s.underline_, o.underline_);
  take(s.reverse_, o.reverse_);
  take(s.strike_, o.strike_);
  if (!s.fg_.IsSet()) s.fg_ = o.fg_;
  if (!s.bg_.IsSet()) s.bg_ = o.bg_;
  return s;
}

// Once one side has been set, true or false, the unset ones count as off: BorderLeft(true) alone
// draws just the left side. With no side set, having a border means all four.
bool Style::side(int i) const {
  bool anyExplicit = std::any_of(sides_.begin(), sides_.end(), [](const auto& v) { return v.has_value(); });
  if (anyExplicit) return sides_[static_cast<std::size_t>(i)].value_or(false);
  return border_.has_value();
}

int Style::borderWidth(int i) const {
  if (!side(i)) return 0;
  // Sides can be switched on without a border being given; Render falls back to the same one.
  tui::Border b = border_.value_or(NormalBorder());
  const std::string& s = (i == 0) ? b.Top : (i == 1) ? b.Right : (i == 2) ? b.Bottom : b.Left;
  if (i == 0 || i == 2) return 1;
  // An empty side string is drawn as one space, so it still takes a cell.
  return std::max(1, StringWidth(s));
}

int Style::GetHorizontalFrameSize() const {
  return margin_[1] + margin_[3] + padding_[1] + padding_[3] + borderWidth(1) + borderWidth(3);
}

int Style::GetVerticalFrameSize() const {
  return margin_[0] + margin_[2] + padding_[0] + padding_[2] + borderWidth(0) + borderWidth(2);
}

std::string Style::textSgr() const {
  return Sgr(bold_.value_or(false), italic_.value_or(false), faint_.value_or(false), underline_.value_or(false),
             reverse_.value_or(false), strike_.value_or(false), fg_, bg_);
}

std::string Style::Render(std::string_view text) const {
  std::string str;
  str.reserve(text.size());
  for (char c : text) {
    if (c == '\t') {
      str.append(kTabWidth, ' ');
    } else if (c == '\r') {
      continue;
    } else if (c == '\n' && inline_) {
      continue;
    } else {
      str.push_back(c);
    }
  }

  // Padding lies inside the width, so width 6 with one cell each side wraps at 4.
  if (!inline_ && width_ > 0) str = Wrap(str, width_ - padding_[1] - padding_[3]);

  const std::string sgr = textSgr();
  std::vector<std::string> lines = SplitLines(str);
  // Lines are coloured one by one, so that padding and borders added beside them later fall
  // outside the text's codes.
  for (auto& l : lines) l = wrapSgr(sgr, l);

  if (!inline_) {
    // Room added around the text takes the background colour, not the text attributes.
    const std::string ws = Sgr(false, false, false, false, false, false, TerminalColor(), bg_);
    auto blank = [&ws](int n) { return wrapSgr(ws, spaces(n)); };

    if (padding_[3] || padding_[1]) {
      for (auto& l : lines) l = blank(padding_[3]) + l + blank(padding_[1]);
    }
    // These rows go in empty; the alignment step below fills them to the full width with the
    // background.
    lines.insert(lines.begin(), static_cast<std::size_t>(padding_[0]), std::string());
    lines.insert(lines.end(), static_cast<std::size_t>(padding_[2]), std::string());

    // Height counts the padding rows but not border or margin, which come later.
    if (height_ > static_cast<int>(lines.size())) {
      int gap = height_ - static_cast<int>(lines.size());
      int before = LeadingGap(gap, alignV_);
      lines.insert(lines.begin(), static_cast<std::size_t>(before), std::string());
      lines.insert(lines.end(), static_cast<std::size_t>(gap - before), std::string());
    }

    if (lines.size() > 1 || width_ > 0) {
      // Starting from the fixed width still lets a longer line, such as one that did not wrap,
      // widen the block. A lone line without a fixed width skips this step.
      int widest = width_;
      for (const auto& l : lines) widest = std::max(widest, StringWidth(l));
      for (auto& l : lines) {
        int gap = widest - StringWidth(l);
        if (gap <= 0) continue;
        // With width 10 and a centred 7-cell line the gap is 3: one cell goes before and two
        // after.
        int before = LeadingGap(gap, alignH_);
        l = blank(before) + l + blank(gap - before);
      }
    }

    bool top = side(0), right = side(1), bottom = side(2), left = side(3);
    if (top || right || bottom || left) {
      tui::Border b = border_.value_or(NormalBorder());
      // An empty piece still takes a cell, which keeps the columns level and agrees with
      // borderWidth.
      auto orSpace = [](std::string& s) {
        if (s.empty()) s = " ";
      };
      for (auto* s : {&b.Top, &b.Right, &b.Bottom, &b.Left, &b.TopLeft, &b.TopRight, &b.BottomLeft, &b.BottomRight})
        orSpace(*s);
      const std::string bs = Sgr(false, false, false, false, false, false, borderFg_, borderBg_);
      int inner = 0;
      for (const auto& l : lines) inner = std::max(inner, StringWidth(l));
      std::vector<std::string> framed;
      // A corner is drawn only where both of its sides are on.
      if (top) framed.push_back(wrapSgr(bs, (left ? b.TopLeft : "") + edge(b.Top, inner) + (right ? b.TopRight : "")));
      for (auto& l : lines) {
        std::string line = left ? wrapSgr(bs, b.Left) : std::string();
        line += l;
        if (right) line += spaces(inner - StringWidth(l)) + wrapSgr(bs, b.Right);
        framed.push_back(std::move(line));
      }
      if (bottom)
        framed.push_back(
            wrapSgr(bs, (left ? b.BottomLeft : "") + edge(b.Bottom, inner) + (right ? b.BottomRight : "")));
      lines = std::move(framed);
    }

    const std::string ms = Sgr(false, false, false, false, false, false, TerminalColor(), marginBg_);
    if (margin_[3] || margin_[1]) {
      for (auto& l : lines) l = wrapSgr(ms, spaces(margin_[3])) + l + wrapSgr(ms, spaces(margin_[1]));
    }
    if (margin_[0] || margin_[2]) {
      // Measured after the side margins are added, so the blank rows span them too: margins of 2
      // left and 1 right around "ab" need 5 cells.
      int widest = 0;
      for (const auto& l : lines) widest = std::max(widest, StringWidth(l));
      std::string row = wrapSgr(ms, spaces(widest));
      lines.insert(lines.begin(), static_cast<std::size_t>(margin_[0]), row);
      lines.insert(lines.end(), static_cast<std::size_t>(margin_[2]), row);
    }
  }

  // The limits come last and also apply to inline text, so they may cut off border and margin.
  if (maxHeight_ > 0 && static_cast<int>(lines.size()) > maxHeight_) lines.resize(static_cast<std::size_t>(maxHeight_));
  if (maxWidth_ > 0) {
    for (auto& l : lines) l = Truncate(l, maxWidth_);
  }
  return JoinLines(lines);
}

}  // namespace ombrix::tui
