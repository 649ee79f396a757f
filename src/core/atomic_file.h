#pragma once
// Replaces a file whole or not at all, so readers never see a half-written one.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix {

// Writes `data` to a temporary file beside `path`, syncs it and renames it over `path`.
// An existing file keeps its permission bits (and owner, where allowed); a new one gets
// exactly `modeIfNew`. A symbolic link is followed, so the link itself stays in place.
// On failure the old file is untouched and no temporary file is left behind.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t modeIfNew);

}  // namespace ombrix
