/*
 * Holds an SSH configuration file as a list of lines that can be edited one by one and written
 * back with the rest unchanged. Parse keeps each line's original text beside its indent, keyword,
 * separator and value; edits mark a line as changed, and Render rebuilds only marked lines from
 * their pieces. Blocks computes the Host and Match ranges afresh from the current lines, so ranges
 * taken before an insertion or removal no longer fit.
 */
#include "clientconfig/ssh_config_document.h"

#include <cctype>
#include <strings.h>

namespace ombrix::clientconfig::ssh {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string lineError(std::string_view source, size_t number, std::string_view what) {
  return std::string(source) + " line " + std::to_string(number) + ": " + std::string(what);
}

}  // namespace

bool KeywordIs(std::string_view keyword, std::string_view wanted) {
  // The length check keeps "Host" from matching "HostName" and bounds the comparison, as a
  // string_view need not end in a NUL.
  return keyword.size() == wanted.size() && ::strncasecmp(keyword.data(), wanted.data(), wanted.size()) == 0;
}

// Splits a value into words the way the client does: a "b c"d # note gives a and b cd. Quotes may
// open in the middle of a word, and an empty pair yields an empty argument.
Result<std::vector<std::string>> SplitArguments(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    while (i < s.size() && isSpace(s[i])) ++i;
    // A "#" starts a comment only where a word would begin; in a#b it is an ordinary character.
    if (i >= s.size() || s[i] == '#') return out;
    std::string arg;
    char quote = 0;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (c == '\\' && i + 1 < s.size()) {
        char n = s[i + 1];
        // Quotes and backslashes can be escaped even inside quotes, a space only outside them.
        // Before any other character the backslash is kept, so \n stays two characters.
        if (n == '\'' || n == '"' || n == '\\' || (quote == 0 && n == ' ')) {
          arg += n;
          ++i;
          continue;
        }
        arg += c;
      } else if (quote == 0 && isSpace(c)) {
        break;
      } else if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (quote != 0 && c == quote) {
        quote = 0;
      } else {
        arg += c;
      }
    }
    if (quote != 0) return fail("invalid quotes");
    out.push_back(std::move(arg));
  }
}

// The inverse of SplitArguments for one value: C:\my key becomes "C:\\my key". A line break would
// still end the line inside the quotes, so callers must have refused it beforehand.
std::string QuoteArgument(std::string_view value) {
  // A leading "=" would be taken for the separator after the keyword.
  bool plain = !value.empty() && value.front() != '#' && value.front() != '=';
  for (char c : value)
    if (isSpace(c) || c == '"' || c == '\'' || c == '\\') plain = false;
  if (plain) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

Result<SSHConfigDocument> SSHConfigDocument::Parse(std::string_view text, std::string_view source) {
  SSHConfigDocument doc;
  size_t number = 0;
  for (size_t start = 0; start < text.size();) {
    ++number;
    size_t nl = text.find('\n', start);
    Line line;
    std::string_view body;
    if (nl == std::string_view::npos) {
      body = text.substr(start);
      start = text.size();
    } else {
      body = text.substr(start, nl - start);
      line.lineBreak = "\n";
      start = nl + 1;
    }
    // The carriage return moves to the line break, so an edited line keeps its CRLF ending.
    if (body.ends_with('\r') && !line.lineBreak.empty()) {
      body.remove_suffix(1);
      line.lineBreak = "\r\n";
    }
    if (body.find('\0') != std::string_view::npos) return fail(lineError(source, number, "contains a NUL byte"));
    line.text = std::string(body);

    size_t i = 0;
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\f')) ++i;
    // Trailing blanks are left out of the value but stay in the text, so they vanish only if the
    // line is edited.
    size_t last = body.size();
    while (last > i && (isSpace(body[last - 1]) || body[last - 1] == '\f')) --last;
    line.indent = std::string(body.substr(0, i));
    if (i < last && body[i] != '#') {
      // "Port = 22" splits into "Port", " = " and "22". Keeping the separator lets a changed value
      // retain the spacing and the equals sign.
      size_t k = i;
      while (k < last && !isSpace(body[k]) && body[k] != '=') ++k;
      size_t v = k;
      while (v < last && isSpace(body[v])) ++v;
      if (v < last && body[v] == '=') {
        ++v;
        while (v < last && isSpace(body[v])) ++v;
      }
      line.keyword = std::string(body.substr(i, k - i));
      line.separator = std::string(body.substr(k, v - k));
      line.value = std::string(body.substr(v, last - v));
      if (line.keyword.empty()) return fail(lineError(source, number, "missing keyword"));
      if (line.value.empty())
        return fail(lineError(source, number, "no argument after keyword \"" + line.keyword + "\""));
      // Checked for every setting, RemoteCommand included, so a command written with unbalanced
      // quotes would make the next Parse of the file fail.
      if (!SplitArguments(line.value)) return fail(lineError(source, number, "invalid quotes"));
    }
    doc.lines_.push_back(std::move(line));
  }
  return doc;
}

std::string SSHConfigDocument::Render() const {
  std::string out;
  for (const auto& l : lines_) {
    out += l.changed ? l.indent + l.keyword + l.separator + l.value : l.text;
    out += l.lineBreak;
  }
  return out;
}

// A block runs from its header up to the next Host or Match line, end excluded, so comments just
// above a header belong to the block before. Lines ahead of the first header are in no block.
std::vector<SSHConfigDocument::Block> SSHConfigDocument::Blocks() const {
  std::vector<Block> out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    bool host = KeywordIs(l.keyword, "Host");
    if (!host && !KeywordIs(l.keyword, "Match")) continue;
    if (!out.empty()) out.back().end = i;
    Block b;
    b.kind = host ? BlockKind::Host : BlockKind::Match;
    b.header = i;
    if (auto args = SplitArguments(l.value)) b.patterns = std::move(*args);
    out.push_back(std::move(b));
  }
  if (!out.empty()) out.back().end = lines_.size();
  return out;
}

// The original text is left as it was; the changed flag makes Render ignore it.
void SSHConfigDocument::SetValue(size_t line, std::string value) {
  Line& l = lines_.at(line);
  l.value = std::move(value);
  if (l.separator.empty()) l.separator = " ";
  l.changed = true;
}

// The index must be within the list, as nothing checks it here, and later lines move down by one.
void SSHConfigDocument::RemoveLine(size_t line) { lines_.erase(lines_.begin() + static_cast<ptrdiff_t>(line)); }

void SSHConfigDocument::InsertLine(size_t at, std::string indent, std::string keyword, std::string value) {
  // What follows an unterminated last line must start on a line of its own.
  if (at > 0 && at == lines_.size() && lines_.back().lineBreak.empty()) lines_.back().lineBreak = "\n";
  Line l;
  l.indent = std::move(indent);
  l.keyword = std::move(keyword);
  l.separator = " ";
  l.value = std::move(value);
  l.lineBreak = "\n";
  l.changed = true;
  l.text = l.indent + l.keyword + l.separator + l.value;
  // A position past the end is treated as the end.
  lines_.insert(lines_.begin() + static_cast<ptrdiff_t>(std::min(at, lines_.size())), std::move(l));
}

void SSHConfigDocument::AppendLine(std::string indent, std::string keyword, std::string value) {
  InsertLine(lines_.size(), std::move(indent), std::move(keyword), std::move(value));
}

}  // namespace ombrix::clientconfig::ssh
