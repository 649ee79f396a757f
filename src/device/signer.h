#pragma once
// ECDSA signatures by the device-trust key.
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix::device {

inline constexpr const char* kNoPemBlock = "failed to decode PEM block";

// Signs the SHA-256 of `message` with the EC private key in the first PEM block of
// `pem` (any label; SEC 1 or PKCS#8 DER; P-224 to P-521) under a fresh random nonce.
// Returns the Base64 of the DER signature.
Result<std::string> signWithPemKey(std::string_view pem, std::string_view message);

}  // namespace ombrix::device
