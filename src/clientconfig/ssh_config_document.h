#pragma once
// An SSH client configuration file edited in place: every line we do not change is written
// back byte for byte, comments, odd spacing, "=" separators and Match blocks included.
//
// Lines are read the way the SSH client reads them: leading white space is indentation,
// "#" starts a comment line, a keyword (any case) ends at white space or "=", and its
// arguments are split at white space with double or single quotes grouping.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace ombrix::clientconfig::ssh {

// The arguments of a line as the SSH client splits them: quotes group and are removed,
// a backslash escapes a quote, a backslash or (outside quotes) a space, and an unquoted
// word starting with "#" ends the line. Fails on unbalanced quotes.
Result<std::vector<std::string>> SplitArguments(std::string_view text);

// `value` as one argument: unchanged when it is plain, else double-quoted and escaped.
std::string QuoteArgument(std::string_view value);

class SSHConfigDocument {
 public:
  struct Line {
    std::string indent;
    std::string keyword;    // as written; empty on blank and comment lines
    std::string separator;  // between keyword and value, as written
    std::string value;      // the rest, without trailing white space
    std::string text;       // the line as read, without its line break
    std::string lineBreak;  // "\n", "\r\n", or empty on an unterminated last line
    bool changed = false;   // written from the parts above instead of `text`
    bool IsKeyword() const { return !keyword.empty(); }
  };

  enum class BlockKind { Host, Match };
  struct Block {
    BlockKind kind = BlockKind::Host;
    size_t header = 0;  // the Host or Match line
    size_t end = 0;     // one past the block's last line
    std::vector<std::string> patterns;  // arguments of the header line
  };

  // `source` names the text in error messages ("PATH line N: ...").
  static Result<SSHConfigDocument> Parse(std::string_view text, std::string_view source = "ssh config");

  std::string Render() const;
  const std::vector<Line>& Lines() const { return lines_; }
  // Host and Match blocks in file order; lines before the first header belong to none.
  std::vector<Block> Blocks() const;

  void SetValue(size_t line, std::string value);
  void RemoveLine(size_t line);
  // A keyword line ("indent keyword value") placed before line `at` (or at the end).
  void InsertLine(size_t at, std::string indent, std::string keyword, std::string value);
  void AppendLine(std::string indent, std::string keyword, std::string value);

 private:
  std::vector<Line> lines_;
};

bool KeywordIs(std::string_view keyword, std::string_view wanted);

}  // namespace ombrix::clientconfig::ssh
