#pragma once
// Standard Base64 (RFC 4648 alphabet, padded, no line breaks).
#include <string>
#include <string_view>

namespace ombrix::device {

std::string base64Encode(std::string_view bytes);

}  // namespace ombrix::device
