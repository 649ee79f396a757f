#pragma once
// `ls` without an output format: the interactive resource browser.
#include "cli/command.h"
#include "core/error.h"

namespace ombrix::cli {

Status runBrowser(Context& c);

}  // namespace ombrix::cli
