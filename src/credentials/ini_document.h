#pragma once
// An INI file of the AWS tools, edited in place: lines we do not change are kept byte for byte.
//
// Lines are read the way the AWS tools read them: "#" and ";" start whole-line comments,
// "key = value" or "key: value" split at the first delimiter with both sides trimmed,
// "[name]" opens a section, and a line indented deeper than the key before it continues
// that key's value.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace ombrix::credentials {

class IniDocument {
 public:
  // Fails, naming the line, on text that is not INI (binary data, a broken section
  // header, a line that is neither comment, section, key nor continuation).
  static Result<IniDocument> Parse(std::string_view text);

  // Sets the key in the first section of that name, adding the section (at the end) or
  // the key (after the section's last key) when missing; the key is matched without
  // regard to case. The section's "=" signs are lined up afterwards. Values that the
  // tools could not read back exactly (line breaks, surrounding white space, invalid
  // UTF-8) are refused.
  Status Set(std::string_view section, std::string_view key, std::string_view value);

  // Removes the key, with its continuation lines, from every section of that name (the key
  // matched without regard to case). A section left without keys goes as well, with its blank
  // lines; comments stay.
  void Remove(std::string_view section, std::string_view key);

  std::string Render() const;

 private:
  enum class Kind { Blank, Comment, Section, Key, Continuation };
  struct Line {
    Kind kind = Kind::Blank;
    std::string text;       // without the line break
    std::string lineBreak;  // "\n", "\r\n", or empty on an unterminated last line
    std::string indent;     // key lines: leading white space, kept when re-rendered
    std::string name;       // section name or key as written
    std::string value;      // key value, trimmed
  };

  static Line keyLine(std::string indent, std::string key, std::string value, std::string lineBreak);
  size_t appendSection(std::string_view section);
  void align(size_t header, size_t end);

  std::vector<Line> lines_;
  std::string lineBreak_ = "\n";  // for lines we add: the file's own style
};

}  // namespace ombrix::credentials
