#pragma once
// Whole-file reads and folder creation for the configuration editors.
#include <sys/types.h>

#include <optional>
#include <string>

#include "core/error.h"

namespace ombrix::clientconfig {

// The file's bytes; nullopt when it does not exist. Other failures read "open PATH: reason"
// or "read PATH: reason".
Result<std::optional<std::string>> ReadTextFile(const std::string& path);

// The folder with its missing parents; the folders made here get exactly `mode`.
Status CreateDirectories(const std::string& dir, mode_t mode);

}  // namespace ombrix::clientconfig
