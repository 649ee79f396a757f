#pragma once
// The password proofs of mysql_native_password and caching_sha2_password.
#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix::sidecars::mysql {

// 20 random printable bytes (clients read the greeting's part as a C string).
std::string newScramble();
// SHA1(pw) XOR SHA1(scramble + SHA1(SHA1(pw))); empty for an empty password.
std::string nativePasswordToken(std::string_view password, std::string_view scramble);
// SHA256(pw) XOR SHA256(SHA256(SHA256(pw)) + scramble); empty for an empty password.
std::string cachingSha2Token(std::string_view password, std::string_view scramble);
// The full-authentication answer sent without TLS: RSA-OAEP of (password NUL) XOR scramble.
Result<std::string> decryptPassword(EVP_PKEY* key, std::string_view cipher, std::string_view scramble);
// What a client does with the server's public key: our sign-in at a Connector without TLS.
Result<std::string> encryptPassword(EVP_PKEY* publicKey, std::string_view password, std::string_view scramble);

}  // namespace ombrix::sidecars::mysql
