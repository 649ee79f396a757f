#pragma once
// Replaces a file whole or not at all, so readers never see a half-written one.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix {

// What becomes of an existing file's permission bits.
enum class ExistingMode {
  Keep,
  // Secrets: the file ends with exactly the given mode, however loose the old one was.
  Replace,
};

// Writes `data` to a temporary file beside `path`, syncs it and renames it over `path`.
// An existing file keeps its permission bits (unless told otherwise) and owner, where allowed;
// a new one gets exactly `modeIfNew`. A symbolic link is followed, so the link itself stays
// in place. On failure the old file is untouched and no temporary file is left behind.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t modeIfNew,
                       ExistingMode existing = ExistingMode::Keep);

}  // namespace ombrix
