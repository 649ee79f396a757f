#pragma once
// Standard base64 with padding, as SCRAM messages carry it.
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix::sidecars::mongodb::wire {

std::string base64Encode(std::string_view data);
// Padding required; CR and LF are skipped. Fails with
// "illegal base64 data at input byte N" (N counted from 0).
Result<std::string> base64Decode(std::string_view text);

}  // namespace ombrix::sidecars::mongodb::wire
