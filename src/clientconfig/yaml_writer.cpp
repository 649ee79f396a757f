#include "clientconfig/yaml_writer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <string_view>

namespace ombrix::clientconfig::kubeconfig {
namespace {

// yaml-cpp tags a plain scalar "?" and a quoted one "!". Both only steer the quoting in
// scalarText; tagText keeps them out of the output.
constexpr std::string_view kPlainTag = "?";
constexpr std::string_view kStringTag = "!";
constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";
// A key written before its ":" is read only up to 1024 characters (quotes and tag included);
// longer keys are written after "? " instead.
constexpr size_t kMaxImplicitKey = 1000;

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Whether `text` written without quotes parses back as a scalar with this very text.
bool plainKeepsText(std::string_view text, bool flow) {
  if (text.empty()) return false;
  if (text.front() == ' ' || text.back() == ' ') return false;
  for (unsigned char c : text)
    if (isControl(c)) return false;
  constexpr std::string_view kNeverFirst = ",[]{}#&*!|>'\"%@`";
  if (kNeverFirst.find(text.front()) != std::string_view::npos) return false;
  if (text.front() == '-' || text.front() == '?' || text.front() == ':') {
    if (text.size() == 1 || text[1] == ' ') return false;
  }
  // Inside brackets yaml-cpp refuses a "?" anywhere in plain text (it looks for a key).
  if (flow && text.find('?') != std::string_view::npos) return false;
  if (text.back() == ':') return false;
  if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) return false;
  if (text.starts_with("---") || text.starts_with("...")) return false;
  if (flow && text.find_first_of(",[]{}") != std::string_view::npos) return false;
  return true;
}

// Strings that read as strings under both YAML 1.1 and 1.2 when left plain: they start with a
// letter, "_", "/" or "-" and a letter (so never a number, date or special float) and are no
// boolean or null word.
bool plainReadsAsString(std::string_view text, bool flow) {
  if (!plainKeepsText(text, flow)) return false;
  unsigned char first = static_cast<unsigned char>(text.front());
  // Lets "-x" stay plain, while "-1" and "-.inf" get quotes.
  bool dashWord = first == '-' && text.size() > 1 && std::isalpha(static_cast<unsigned char>(text[1]));
  if (!(std::isalpha(first) || first == '_' || first == '/' || first >= 0x80 || dashWord)) return false;
  static constexpr std::array<std::string_view, 9> kReserved = {"y",    "n",     "yes",  "no", "on",
                                                                "off", "true", "false", "null"};
  // Compared in lower case, so "No" and "NULL" are quoted too.
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(kReserved.begin(), kReserved.end(), lower) == kReserved.end();
}

// Line breaks are escaped, so the result always fits on one line and needs no indentation.
std::string doubleQuoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (isControl(c)) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Whether a tag's name reads back whole after "!" or "!!" (a comma, say, would end it).
bool shorthandKeepsName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.' && c != '/') return false;
  return true;
}

// Any other tag is written whole between "!<" and ">", which gives back every tag YAML read.
std::string tagText(const std::string& tag) {
  if (tag.empty() || tag == kPlainTag || tag == kStringTag) return "";
  std::string_view name(tag);
  if (name.starts_with(kCoreTagPrefix) && shorthandKeepsName(name.substr(kCoreTagPrefix.size())))
    return "!!" + tag.substr(kCoreTagPrefix.size());
  if (name.starts_with("!") && shorthandKeepsName(name.substr(1))) return tag;
  return "!<" + tag + ">";
}

std::string scalarText(const YAML::Node& node, bool flow) {
  if (node.IsNull()) return "null";
  const std::string& value = node.Scalar();
  std::string tag = tagText(node.Tag());
  std::string body;
  // The text 8080 tagged "?" is written bare, but tagged "!" or untagged it gets quotes, or it
  // would come back as a number.
  if (node.Tag() == kPlainTag) {
    body = plainKeepsText(value, flow) ? value : doubleQuoted(value);
  } else {
    body = plainReadsAsString(value, flow) ? value : doubleQuoted(value);
  }
  return tag.empty() ? body : tag + " " + body;
}

bool isCollection(const YAML::Node& node) { return node.IsMap() || node.IsSequence(); }

// Writes a whole subtree on one line, such as {a: x, b: [y, z]}; scalars inside are quoted if they
// hold a comma, bracket or brace.
std::string flowText(const YAML::Node& node) {
  if (node.IsMap()) {
    std::string out = "{";
    bool first = true;
    for (const auto& kv : node) {
      out += first ? "" : ", ";
      first = false;
      std::string key = flowText(kv.first);
      // size() counts bytes, so multi-byte text may switch to "? " sooner than its character count
      // requires, but not later.
      out += (key.size() > kMaxImplicitKey ? "? " : "") + key + ": " + flowText(kv.second);
    }
    return out + "}";
  }
  if (node.IsSequence()) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : node) {
      out += first ? "" : ", ";
      first = false;
      out += flowText(item);
    }
    return out + "]";
  }
  return scalarText(node, true);
}

std::string keyText(const YAML::Node& key) {
  return isCollection(key) ? flowText(key) : scalarText(key, true);
}

// Both parts are set when a non-empty collection has a tag: the tag goes inline, the contents
// below. Each line in block ends with a newline; inlineText has none.
struct Rendered {
  std::string inlineText;  // after "key:" or "-" on the same line
  std::string block;       // following lines, already indented
};

Rendered render(const YAML::Node& node, size_t indent);

std::string renderMap(const YAML::Node& map, size_t indent) {
  std::string out;
  const std::string pad(indent, ' ');
  for (const auto& kv : map) {
    // A list's dashes stand in the column of its key, while a nested map moves two columns in.
    Rendered value = render(kv.second, kv.second.IsSequence() ? indent : indent + 2);
    std::string key = keyText(kv.first);
    out += key.size() > kMaxImplicitKey ? pad + "? " + key + "\n" + pad + ":" : pad + key + ":";
    if (!value.inlineText.empty()) out += " " + value.inlineText;
    out += "\n" + value.block;
  }
  return out;
}

std::string renderSequence(const YAML::Node& seq, size_t indent) {
  std::string out;
  const std::string pad(indent, ' ');
  for (const auto& item : seq) {
    // Two columns is the width of "- ", so the later keys of a map item line up under its first.
    // At indent 0 the block "  a: x" loses its first two characters and becomes "- a: x".
    Rendered value = render(item, indent + 2);
    if (value.block.empty()) {
      out += pad + "-" + (value.inlineText.empty() ? "" : " " + value.inlineText) + "\n";
    } else if (value.inlineText.empty()) {
      // The item's first line moves up beside the dash.
      out += pad + "- " + value.block.substr(indent + 2);
    } else {
      out += pad + "- " + value.inlineText + "\n" + value.block;
    }
  }
  return out;
}

Rendered render(const YAML::Node& node, size_t indent) {
  if (node.IsMap() && node.size() > 0) return {tagText(node.Tag()), renderMap(node, indent)};
  if (node.IsSequence() && node.size() > 0) return {tagText(node.Tag()), renderSequence(node, indent)};
  // An empty collection has no lines to show in block style, so it is written as {} or [] on the
  // parent's line.
  if (node.IsMap() || node.IsSequence()) {
    std::string tag = tagText(node.Tag());
    std::string empty = node.IsMap() ? "{}" : "[]";
    return {tag.empty() ? empty : tag + " " + empty, ""};
  }
  if (!node.IsDefined()) return {"null", ""};
  return {scalarText(node, false), ""};
}

}  // namespace

std::string WriteBlockYaml(const YAML::Node& root) {
  if (root.IsMap() && root.size() > 0) return renderMap(root, 0);
  Rendered r = render(root, 0);
  // An untagged list at the root has no inline part; without this return the output would start
  // with a blank line.
  if (r.inlineText.empty()) return r.block;
  return r.inlineText + "\n" + r.block;
}

// The tag makes scalarText quote "true" or "12", while "abc" still comes out bare.
YAML::Node StringNode(const std::string& value) {
  YAML::Node node(value);
  node.SetTag(std::string(kStringTag));
  return node;
}

// Text that could not survive unquoted, such as "a: b", is still quoted by scalarText.
YAML::Node PlainNode(const std::string& text) {
  YAML::Node node(text);
  node.SetTag(std::string(kPlainTag));
  return node;
}

}  // namespace ombrix::clientconfig::kubeconfig
