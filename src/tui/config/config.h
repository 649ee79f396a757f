#pragma once
// The resource browser's preferences: a small TOML file beside the SSH key.
#include <optional>
#include <string>

#include "core/error.h"

namespace ombrix::tui::config {

struct Config {
  // Last database name given for psql.
  std::optional<std::string> PostgresDb;
  // Launch client programs after connecting; unset means ask.
  std::optional<bool> LaunchCommands;
  friend bool operator==(const Config&, const Config&) = default;
};

// "config.toml" in the SSH key folder (created when missing).
Result<std::string> DefaultConfigPath();

// Fills out with what the file holds; on failure out keeps whatever could be read.
// A missing file leaves the defaults and is no error.
Status Load(Config& out);
Status Load(const std::string& path, Config& out);

// Unset fields are left out. The file is replaced whole (0644 when new).
Status Save(const Config& conf);
Status Save(const std::string& path, const Config& conf);

// The file's text for conf.
std::string Encode(const Config& conf);

}  // namespace ombrix::tui::config
