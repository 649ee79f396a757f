/*
 * Keeps two preferences in a small TOML file and reads them back. The forms without a path ask
 * DefaultConfigPath first and hand over to the forms with one. Load reads the whole text, scans it
 * for characters the parser must not meet, parses it, then copies each known key into the caller's
 * Config; Save writes the text Encode builds. Because Encode knows only the two keys, a Save drops
 * comments and other keys the file held.
 */
#include "tui/config/config.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

// Must come before the include: Load relies on toml::parse throwing parse_error.
#define TOML_EXCEPTIONS 1
#include <toml++/toml.h>

#include "credentials/atomic_file.h"
#include "credentials/ssh_key_file.h"

namespace ombrix::tui::config {
namespace {

constexpr const char* kFileName = "config.toml";
constexpr const char* kPostgresDb = "postgres_db";
constexpr const char* kLaunchCommands = "launch_commands";

// Basic (double-quoted) strings, as other TOML writers produce; UTF-8 kept as it is.
template <class T>
std::string tomlValue(const T& v) {
  std::ostringstream out;
  toml::value<T> node(v);
  // Giving only this flag leaves literal strings out, so a name with double quotes in it is
  // written with backslash escapes and not in single quotes.
  out << toml::toml_formatter(node, toml::format_flags::allow_unicode_strings);
  return out.str();
}

// toml++ 3.3 reaches __builtin_unreachable when it asks whether some non-ASCII characters
// are white space; it asks outside strings and comments (where TOML allows no such character
// anyway) and after a backslash in a multi-line basic string. Those characters are refused
// first: the 1-based line and column of the first one, if any.
bool unsafeForToml(char32_t c) {
  return (c > 0xA0 && c < 0x49A) || (c >= 0x2D0E && c < 0x3108 && c != 0x3000) || (c >= 0xFBF6 && c < 0xFEFF);
}

// Decodes the UTF-8 character that starts at i; one cut off by the end of s yields the bits read
// so far. A stray continuation byte is below 0xC0 and counts as a character of its own.
char32_t codePointAt(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // Keeps the payload bits of the lead byte. For é (C3 A9) the length is 2 and the mask 0x7F >> 2
  // = 0x1F, so C3 gives 3 and the next byte makes (3 << 6) | 0x29 = 0xE9.
  char32_t c = len == 1 ? b : b & (0x7F >> len);
  for (int k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

// Follows only TOML's quoting and comments, enough to know where a character stands. Going byte by
// byte works because the delimiters are ASCII, and no byte of a longer UTF-8 character can equal
// one.
std::optional<std::pair<std::size_t, std::size_t>> unsafeCharacter(std::string_view s) {
  enum class In { Bare, Comment, Basic, Literal, MultiBasic, MultiLiteral } in = In::Bare;
  bool escaped = false;   // multi-line basic string: the character after a backslash
  bool skipping = false;  // and the white space after a line-ending backslash
  auto at = [&](std::size_t i, std::string_view quotes) { return s.substr(i, quotes.size()) == quotes; };
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool checked = in == In::Bare || (in == In::MultiBasic && (escaped || skipping));
    if (checked && static_cast<unsigned char>(c) >= 0x80 && unsafeForToml(codePointAt(s, i))) {
      // At i = 0 there is nothing before the character to search, and i - 1 would wrap around.
      std::size_t lineStart = i == 0 ? std::string_view::npos : s.rfind('\n', i - 1);
      std::size_t line = 1 + static_cast<std::size_t>(std::count(s.begin(), s.begin() + static_cast<long>(i), '\n'));
      // With the last newline at offset 4, a character at offset 6 is in column 2. Columns count
      // bytes, not characters.
      return std::pair{line, lineStart == std::string_view::npos ? i + 1 : i - lineStart};
    }
    switch (in) {
      case In::Bare:
        // Three quotes are tried before one, or an opening triple quote would read as an empty
        // string and the start of another. Adding 2 to i, plus the loop's own step, passes all
        // three.
        if (c == '#') in = In::Comment;
        else if (at(i, "\"\"\"")) in = In::MultiBasic, i += 2;
        else if (at(i, "'''")) in = In::MultiLiteral, i += 2;
        else if (c == '"') in = In::Basic;
        else if (c == '\'') in = In::Literal;
        break;
      case In::Comment:
        if (c == '\n') in = In::Bare;
        break;
      case In::Basic:
        // Passing over the escaped character keeps an escaped quote from closing the string. A
        // string left open ends at the newline, so the following lines are checked again.
        if (c == '\\') ++i;
        else if (c == '"' || c == '\n') in = In::Bare;
        break;
      case In::Literal:
        if (c == '\'' || c == '\n') in = In::Bare;
        break;
      case In::MultiBasic:
        if (escaped) {
          escaped = false;
          skipping = space(c);
          break;
        }
        if (skipping && space(c)) break;
        skipping = false;
        if (c == '\\') escaped = true;
        else if (at(i, "\"\"\"")) in = In::Bare, i += 2;
        break;
      case In::MultiLiteral:
        if (at(i, "'''")) in = In::Bare, i += 2;
        break;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> DefaultConfigPath() {
  auto folder = credentials::GetSshPrivateKeyFolderPath(false);
  if (!folder) return std::unexpected(folder.error());
  return (std::filesystem::path(*folder) / kFileName).string();
}

Status Load(Config& out) {
  auto path = DefaultConfigPath();
  if (!path) return std::unexpected(path.error());
  return Load(*path, out);
}

// Writes to out only once parsing has succeeded, so a syntax error leaves it as the caller passed
// it. A key absent from the file leaves its field alone too.
Status Load(const std::string& path, Config& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return {};
    return fail("open " + path + ": " + std::strerror(errno));
  }
  std::stringstream text;
  text << in.rdbuf();
  if (auto bad = unsafeCharacter(text.str())) {
    return fail("toml: " + path + ":" + std::to_string(bad->first) + ":" + std::to_string(bad->second) +
                ": unsupported character here");
  }
  toml::table table;
  try {
    table = toml::parse(text.str(), path);
  } catch (const toml::parse_error& e) {
    std::ostringstream msg;
    msg << "toml: " << path << ":" << e.source().begin.line << ":" << e.source().begin.column << ": "
        << e.description();
    return fail(msg.str());
  }
  // Each key is taken on its own, so one bad value leaves the other one read.
  std::string bad;
  if (auto node = table.get(kPostgresDb)) {
    // The node's own type is tested as well, because value() may convert between types; below,
    // launch_commands = 1 is therefore a wrong type and not true.
    if (auto v = node->value<std::string>(); v && node->is_string()) {
      out.PostgresDb = *v;
    } else {
      bad = kPostgresDb;
    }
  }
  if (auto node = table.get(kLaunchCommands)) {
    if (auto v = node->value<bool>(); v && node->is_boolean()) {
      out.LaunchCommands = *v;
    } else if (bad.empty()) {
      bad = kLaunchCommands;
    }
  }
  // Only one key is named; when both are wrong it is postgres_db, which is looked at first.
  if (!bad.empty()) return fail("toml: " + path + ": key \"" + bad + "\" has the wrong type");
  return {};
}

// With both fields unset the text is empty, which Load accepts and which sets nothing.
std::string Encode(const Config& conf) {
  std::string out;
  if (conf.PostgresDb) out += std::string(kPostgresDb) + " = " + tomlValue(*conf.PostgresDb) + "\n";
  if (conf.LaunchCommands) out += std::string(kLaunchCommands) + " = " + tomlValue(*conf.LaunchCommands) + "\n";
  return out;
}

Status Save(const Config& conf) {
  auto path = DefaultConfigPath();
  if (!path) return std::unexpected(path.error());
  return Save(*path, conf);
}

Status Save(const std::string& path, const Config& conf) {
  return credentials::WriteFileAtomic(path, Encode(conf), 0644);
}

}  // namespace ombrix::tui::config
