#include "tui/config/config.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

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
  out << toml::toml_formatter(node, toml::format_flags::allow_unicode_strings);
  return out.str();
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

Status Load(const std::string& path, Config& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return {};
    return fail("open " + path + ": " + std::strerror(errno));
  }
  std::stringstream text;
  text << in.rdbuf();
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
  if (!bad.empty()) return fail("toml: " + path + ": key \"" + bad + "\" has the wrong type");
  return {};
}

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
