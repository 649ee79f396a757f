#pragma once
// Strict standard Base64 decoding (RFC 4648 alphabet, padding required).
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix::cli {

// Line breaks are skipped; any other stray character or a missing pad is refused with
// "illegal base64 data at input byte N".
Result<std::string> base64Decode(std::string_view text);

}  // namespace ombrix::cli
