/*
 * Turns INI text into a list of classified lines, edits that list and joins it back. Parse keeps
 * each line's own text and line break beside the parts it reads from them, and Render joins only
 * text and line break, so an untouched line comes out as it went in. Set and Remove change the
 * list, then run align over an edited section that still has keys; align rebuilds the text of its
 * key lines, and without it a new value would never reach the output.
 */
#include "credentials/ini_document.h"

#include <algorithm>
#include <optional>

namespace ombrix::credentials {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// White space as the tools' reader trims it (ASCII part; line breaks never reach here).
bool isBlankChar(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || (c >= '\x1c' && c <= '\x1f'); }

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isBlankChar(s.front())) s.remove_prefix(1);
  return s;
}
std::string_view trimRight(std::string_view s) {
  while (!s.empty() && isBlankChar(s.back())) s.remove_suffix(1);
  return s;
}
std::string_view trim(std::string_view s) { return trimRight(trimLeft(s)); }

// Folds only ASCII letters, whatever the locale; the bytes of other characters must match exactly.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Code points of valid UTF-8, or nullopt.
std::optional<std::vector<char32_t>> decodeUtf8(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the sequence length; 0 marks a byte that cannot start
    // one, such as 0x80 or 0xFF.
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return std::nullopt;
    // The mask keeps the payload bits of the first byte. For C3 BC, len is 2 and the mask 0x1F,
    // which leaves 3; then (3 << 6) | 0x3C gives 0xFC, "ü".
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, such as C0 AF, which decodes to 0x2F though two bytes must hold at
    // least 0x80, and also surrogates.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += static_cast<size_t>(len);
  }
  return out;
}

// What the tools' reader strips from both ends of a value.
bool isTrimmedSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

size_t displayWidth(std::string_view s) {
  // UTF-8 continuation bytes are not counted, so each code point takes one column.
  auto leadByte = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
  return static_cast<size_t>(std::ranges::count_if(s, leadByte));
}

std::unexpected<Error> lineError(size_t number, std::string_view reason) {
  return fail("not an INI file: line " + std::to_string(number) + ": " + std::string(reason));
}

}  // namespace

Result<IniDocument> IniDocument::Parse(std::string_view text) {
  IniDocument doc;
  bool haveKey = false;  // a key whose value later, deeper-indented lines continue
  size_t keyIndent = 0;
  bool first = true;
  for (size_t number = 1; !text.empty(); ++number) {
    Line line;
    size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    // Without a line break the rest is consumed here; npos + 1 would wrap to 0 and the loop would
    // never end.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (nl != std::string_view::npos) {
      line.lineBreak = "\n";
      if (raw.ends_with('\r')) {
        raw.remove_suffix(1);
        line.lineBreak = "\r\n";
      }
      // The first line alone decides the style of added lines, even if later lines differ.
      if (first && line.lineBreak == "\r\n") doc.lineBreak_ = "\r\n";
    }
    line.text = std::string(raw);

    std::string_view body = raw;
    if (first && body.starts_with(kBom)) body.remove_prefix(kBom.size());
    first = false;
    if (body.find('\0') != std::string_view::npos) return lineError(number, "NUL byte");
    // The one before "\n" is already gone, so this also catches one that ends an unterminated last
    // line.
    if (body.find('\r') != std::string_view::npos) return lineError(number, "carriage return inside the line");
    if (!decodeUtf8(body)) return lineError(number, "invalid UTF-8");

    std::string_view stripped = trim(body);
    size_t indent = body.size() - trimLeft(body).size();
    if (stripped.empty()) {
      line.kind = Kind::Blank;
    } else if (stripped.front() == '#' || stripped.front() == ';') {
      line.kind = Kind::Comment;
    } else if (haveKey && indent > keyIndent) {
      // Tested before headers and keys, so "  [x]" or "  a = 1" below an unindented key belongs to
      // that key's value. Blank and comment lines leave haveKey set, so a value can go on after
      // them.
      line.kind = Kind::Continuation;
    } else if (stripped.front() == '[') {
      // The last bracket closes the name, so "[a] ; c" is section "a". In "[]" close is 1, which
      // leaves no name.
      size_t close = stripped.rfind(']');
      if (close == std::string_view::npos || close < 2) return lineError(number, "broken section header");
      line.kind = Kind::Section;
      line.name = std::string(stripped.substr(1, close - 1));
      // An indented line right below a header is thus read afresh and not as a continuation.
      haveKey = false;
      keyIndent = indent;
    } else {
      size_t delim = stripped.find_first_of("=:");
      if (delim == std::string_view::npos) return lineError(number, "key-value delimiter not found");
      std::string_view key = trimRight(stripped.substr(0, delim));
      if (key.empty()) return lineError(number, "empty key name");
      line.kind = Kind::Key;
      line.indent = std::string(body.substr(0, indent));
      line.name = std::string(key);
      line.value = std::string(trim(stripped.substr(delim + 1)));
      haveKey = true;
      keyIndent = indent;
    }
    doc.lines_.push_back(std::move(line));
  }
  return doc;
}

// Leaves text empty, so align must run before the line is rendered.
IniDocument::Line IniDocument::keyLine(std::string indent, std::string key, std::string value,
                                       std::string lineBreak) {
  Line line;
  line.kind = Kind::Key;
  line.indent = std::move(indent);
  line.name = std::move(key);
  line.value = std::move(value);
  line.lineBreak = std::move(lineBreak);
  return line;
}

size_t IniDocument::appendSection(std::string_view section) {
  if (!lines_.empty()) {
    // An unterminated last line would otherwise run into the new header.
    if (lines_.back().lineBreak.empty()) lines_.back().lineBreak = lineBreak_;
    if (lines_.back().kind != Kind::Blank) lines_.push_back(Line{Kind::Blank, "", lineBreak_, "", "", ""});
  }
  lines_.push_back(Line{Kind::Section, "[" + std::string(section) + "]", lineBreak_, "", std::string(section), ""});
  return lines_.size() - 1;
}

Status IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  if (section.empty() || section.find_first_of("]\r\n") != std::string_view::npos || trim(section) != section)
    return fail("invalid INI section name");
  // These characters would change how the line is read back: "a=b" would become key "a".
  if (key.empty() || key.find_first_of("=:[#;\r\n") != std::string_view::npos || trim(key) != key)
    return fail("invalid INI key name");
  // Checked as code points because the trimmed spaces include multi-byte ones such as U+00A0. The
  // error names the key but not the value, which may be a secret. No line has been changed yet, so
  // a refusal leaves the document as it was.
  auto points = decodeUtf8(value);
  if (!points || std::ranges::any_of(*points, [](char32_t c) { return c == 0 || c == '\n' || c == '\r'; }) ||
      (!points->empty() && (isTrimmedSpace(points->front()) || isTrimmedSpace(points->back()))))
    return fail("value of " + std::string(key) + " cannot be written to an INI file unchanged");

  size_t header = lines_.size();
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Kind::Section && lines_[i].name == section) {
      header = i;
      break;
    }
  }
  if (header == lines_.size()) header = appendSection(section);
  size_t end = header + 1;
  while (end < lines_.size() && lines_[end].kind != Kind::Section) ++end;

  std::optional<size_t> found, lastKey;
  // Stays at the header when the section has no keys, so a new key then goes right below it.
  size_t lastContent = header;
  for (size_t i = header + 1; i < end; ++i) {
    if (lines_[i].kind == Kind::Key) {
      lastKey = i;
      if (!found && equalsIgnoreCase(lines_[i].name, key)) found = i;
    }
    if (lines_[i].kind == Kind::Key || lines_[i].kind == Kind::Continuation) lastContent = i;
  }

  if (found) {
    lines_[*found].value = std::string(value);
    // The old value's continuation lines go with it; comments and blank lines among them stay.
    for (size_t i = *found + 1; i < end;) {
      Kind k = lines_[i].kind;
      if (k == Kind::Continuation) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
        // The next header has moved up by one; a stale end would let align rewrite keys of the
        // following section.
        --end;
      } else if (k == Kind::Blank || k == Kind::Comment) {
        ++i;
      } else {
        break;
      }
    }
  } else {
    // Indented like its neighbours, so it neither continues the key before it nor
    // swallows the section header after it.
    std::string indent;
    if (lastKey) {
      indent = lines_[*lastKey].indent;
    } else if (end < lines_.size()) {
      // With no key to copy from, the next header sets the indent: before "  [other]" the key gets
      // two spaces, and an equally indented header is not a continuation.
      const std::string& next = lines_[end].text;
      indent = next.substr(0, next.size() - trimLeft(next).size());
    }
    if (lines_[lastContent].lineBreak.empty()) lines_[lastContent].lineBreak = lineBreak_;
    // Blank lines and comments that trail the last key stay below the new one.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lastContent + 1),
                  keyLine(std::move(indent), std::string(key), std::string(value), lineBreak_));
    ++end;
  }
  align(header, end);
  return {};
}

void IniDocument::Remove(std::string_view section, std::string_view key) {
  auto erase = [this](size_t i) { lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i)); };
  size_t header = 0;
  while (header < lines_.size()) {
    if (lines_[header].kind != Kind::Section || lines_[header].name != section) {
      ++header;
      continue;
    }
    size_t end = header + 1;
    while (end < lines_.size() && lines_[end].kind != Kind::Section) ++end;

    bool keysLeft = false;
    for (size_t i = header + 1; i < end;) {
      if (lines_[i].kind != Kind::Key || !equalsIgnoreCase(lines_[i].name, key)) {
        keysLeft = keysLeft || lines_[i].kind == Kind::Key;
        ++i;
        continue;
      }
      // After the erase, i is already the next line, so it is not advanced. The loop then meets
      // the remaining lines again, which also removes duplicates of the key.
      erase(i);
      --end;
      // Its continuation lines go with it; comments and blank lines among them stay.
      for (size_t j = i; j < end && lines_[j].kind != Kind::Key;) {
        if (lines_[j].kind == Kind::Continuation) {
          erase(j);
          --end;
        } else {
          ++j;
        }
      }
    }
    // A matching section that held no keys to begin with is dropped below as well.
    if (keysLeft) {
      align(header, end);
      header = end;
      continue;
    }
    // An empty section goes; only its comments stay.
    size_t kept = header;
    // Moves comments up over the header and the blank lines: header, comment, blank becomes one
    // comment, and the two leftover slots are erased.
    for (size_t i = header; i < end; ++i)
      if (lines_[i].kind == Kind::Comment) lines_[kept++] = std::move(lines_[i]);
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(kept), lines_.begin() + static_cast<std::ptrdiff_t>(end));
    // At the end of the file, so does the blank line that set it apart.
    if (kept == lines_.size()) {
      while (kept > 0 && lines_[kept - 1].kind == Kind::Blank) erase(--kept);
    }
    header = kept;
  }
}

void IniDocument::align(size_t header, size_t end) {
  size_t width = 0;
  for (size_t i = header + 1; i < end; ++i)
    if (lines_[i].kind == Kind::Key) width = std::max(width, displayWidth(lines_[i].indent + lines_[i].name));
  for (size_t i = header + 1; i < end; ++i) {
    Line& l = lines_[i];
    if (l.kind != Kind::Key) continue;
    std::string text = l.indent + l.name;
    // Cannot underflow, as width is the maximum over these same lines. Beside a 17-column key,
    // "region" gets 11 spaces before " =". A ":" delimiter becomes "=" here too.
    text.append(width - displayWidth(text), ' ');
    text += " =";
    // An empty value leaves no space after the "=".
    if (!l.value.empty()) text += " " + l.value;
    l.text = std::move(text);
  }
}

std::string IniDocument::Render() const {
  std::string out;
  for (const Line& l : lines_) out += l.text + l.lineBreak;
  return out;
}

}  // namespace ombrix::credentials
