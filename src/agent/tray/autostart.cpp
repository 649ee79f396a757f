/*
 * Starts the agent at login through a desktop entry in the user's autostart directory. Enabling
 * writes the entry for the running executable and disabling deletes it. The enabled check builds
 * the same entry again and compares it with the file, so no separate setting is stored.
 */
#include "agent/tray/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "core/atomic_file.h"
#include "core/os_error.h"

namespace ombrix::agent::tray {
namespace {

std::string_view trimmed(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Turns CRLF into LF and trims both ends, so "a\r\nb\n" becomes "a\nb". A lone carriage return
// inside the text is kept.
std::string normalized(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return std::string(trimmed(out));
}

// One Exec argument: quoted for the Exec field, then escaped as a desktop-entry string.
std::string execArgument(const std::string& arg) {
  // The order matters, since the second pass doubles the backslashes of the first: a$b becomes
  // "a\$b" and then "a\\$b". A percent sign is doubled because Exec uses it for field codes.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Blank counts as unset for both variables, and fails only when neither gives a directory.
Result<std::string> startupScriptPath() {
  std::string config = envValue("XDG_CONFIG_HOME");
  // A relative value is to be ignored, as the base-directory rules say.
  if (trimmed(config).empty() || !trimmed(config).starts_with('/')) {
    std::string home = envValue("HOME");
    if (trimmed(home).empty()) return fail("XDG_CONFIG_HOME and HOME are not set");
    config = (std::filesystem::path(home) / ".config").string();
  }
  return (std::filesystem::path(config) / "autostart" / kAutostartFileName).string();
}

Result<std::string> executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the executable path: " + ec.message());
  std::string path = p.string();
  // The file was replaced under us (an upgrade); the path is still the one to start.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

std::string autostartEntry(const std::string& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Ombrix\n"
         "Comment=Ombrix agent\n"
         "Exec=" +
         execArgument(executable) +
         " agent\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Status enableAutostart() {
  auto exe = executablePath();
  if (!exe) return fail(exe.error());
  auto path = startupScriptPath();
  if (!path) return fail(path.error());
  auto dir = std::filesystem::path(*path).parent_path();
  std::string partial;
  // Creates the path from the root down, accepting levels that already exist: /home, then /home/u,
  // then /home/u/.config.
  for (const auto& part : dir) {
    partial = (std::filesystem::path(partial) / part).string();
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
      return fail(osError("mkdir", partial, errno));
  }
  return WriteFileAtomic(*path, autostartEntry(*exe), 0644);
}

Status disableAutostart() {
  auto path = startupScriptPath();
  if (!path) return fail(path.error());
  // A missing entry means autostart is already off, so it counts as success.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return fail(osError("remove", *path, errno));
  return {};
}

bool isAutostartEnabled() {
  auto exe = executablePath();
  if (!exe) return false;
  auto path = startupScriptPath();
  if (!path) return false;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return false;
  // An entry that was edited, or that names another executable path, reads as disabled; enabling
  // again rewrites it.
  return normalized(text.str()) == normalized(autostartEntry(*exe));
}

}  // namespace ombrix::agent::tray
