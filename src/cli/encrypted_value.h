#pragma once
// A value a Connector sealed with a data key: base64 of a 12-byte nonce, the AES-GCM
// ciphertext and its 16-byte tag; no additional data.
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix::cli {

// The key's length (16, 24 or 32 bytes) picks AES-128, -192 or -256.
Result<std::string> Decrypt(std::string_view encryptedBase64, std::string_view dataKey);

}  // namespace ombrix::cli
