/*
 * Wraps text to a cell width one input line at a time, keeping the newlines already there. Each
 * line is cut into alternating runs of words and spaces, which are fed in order to a builder that
 * tracks the cells used on the current output line. Spaces between words are held back until the
 * next word shows whether it fits, so those at a break vanish. Escape sequences are copied through
 * without counting towards the width.
 */
#include "tui/wrap.h"

#include <vector>

#include "tui/ansi.h"
#include "tui/utf8.h"
#include "tui/width.h"

namespace ombrix::tui {
namespace {

struct Token {
  std::string text;
  int width = 0;
  bool space = false;
};

std::vector<Token> tokenize(std::string_view line) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t n = EscapeLength(line, i);
    if (n) {
      // Escapes stick to the word they precede.
      if (tokens.empty() || tokens.back().space) tokens.push_back({});
      tokens.back().text.append(line.substr(i, n));
      i += n;
      continue;
    }
    std::size_t start = i;
    char32_t r = DecodeRune(line, i);
    bool space = r == U' ';
    if (tokens.empty() || tokens.back().space != space) tokens.push_back({"", 0, space});
    tokens.back().text.append(line.substr(start, i - start));
    tokens.back().width += RuneWidth(r);
  }
  return tokens;
}

class LineBuilder {
 public:
  explicit LineBuilder(int width) : width_(width) {}

  void word(const Token& w, const std::string& spaceBefore, int spaceWidth) {
    if (w.width == 0) {  // only escape sequences: never worth a line of its own
      cur_ += w.text;
      return;
    }
    // At width 10, "the" and "quick" use 3 + 1 + 5 = 9 cells; "brown" would make 15, so it starts
    // a new line.
    if (used_ > 0 && used_ + spaceWidth + w.width <= width_) {
      cur_ += spaceBefore;
      used_ += spaceWidth;
      append(w);
      return;
    }
    // The space before the word is not written on this path, which is how spaces at a break get
    // dropped.
    if (used_ > 0) newLine();
    if (w.width <= width_) {
      append(w);
      return;
    }
    // Longer than a line: break between characters.
    for (std::size_t i = 0; i < w.text.size();) {
      if (std::size_t n = EscapeLength(w.text, i)) {
        cur_.append(w.text, i, n);
        i += n;
        continue;
      }
      std::size_t start = i;
      int rw = RuneWidth(DecodeRune(w.text, i));
      // Checking used_ first lets a two-cell character go on an empty line of width 1 instead of
      // leaving a blank line before it.
      if (used_ > 0 && used_ + rw > width_) newLine();
      cur_.append(w.text, start, i - start);
      used_ += rw;
    }
  }

  // Spaces that lead a line are kept (indentation).
  void leading(const Token& s) {
    // Indentation wider than the line wraps too, one space per cell.
    for (std::size_t i = 0; i < s.text.size(); ++i) {
      if (used_ >= width_) newLine();
      cur_.push_back(' ');
      ++used_;
    }
  }

  std::string finish() {
    lines_ += cur_;
    return lines_;
  }

 private:
  void append(const Token& w) {
    cur_ += w.text;
    used_ += w.width;
  }
  void newLine() {
    lines_ += cur_;
    lines_ += '\n';
    cur_.clear();
    used_ = 0;
  }

  int width_;
  int used_ = 0;
  std::string cur_;
  std::string lines_;
};

std::string wrapLine(std::string_view line, int width) {
  auto tokens = tokenize(line);
  LineBuilder b(width);
  std::string pendingSpace;
  int pendingWidth = 0;
  bool started = false;
  for (const auto& t : tokens) {
    if (t.space) {
      if (!started) {
        b.leading(t);
      } else {
        // Spaces at the end of the line stay pending and are never written, as no word follows to
        // claim them.
        pendingSpace = t.text;
        pendingWidth = t.width;
      }
      continue;
    }
    b.word(t, pendingSpace, pendingWidth);
    started = true;
    pendingSpace.clear();
    pendingWidth = 0;
  }
  return b.finish();
}

}  // namespace

std::string Wrap(std::string_view text, int width) {
  if (width < 1) return std::string(text);
  std::string out;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    out += wrapLine(line, width);
    // Text ending in a newline still gets a last, empty pass, so that newline is kept.
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

}  // namespace ombrix::tui
