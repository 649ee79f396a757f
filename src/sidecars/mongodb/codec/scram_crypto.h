#pragma once
// The primitives of SCRAM (RFC 5802) shared by the client and the server side.
#include <string>
#include <string_view>

#include <openssl/types.h>

namespace ombrix::sidecars::mongodb::wire {

std::string scramHash(const EVP_MD* h, std::string_view data);
std::string scramHMAC(const EVP_MD* h, std::string_view key, std::string_view data);
// Hi() of RFC 5802: PBKDF2 with HMAC over h.
std::string scramSaltPassword(const EVP_MD* h, std::string_view passwordText, std::string_view salt, int iterations,
                              int keyLen);
std::string xorBytes(std::string_view a, std::string_view b);

// MongoDB's password digest for SCRAM-SHA-1: lowercase hex MD5 of "user:mongo:password".
std::string MongoPasswordDigest(std::string_view user, std::string_view password);

// Go's %q of a text: double-quoted, with quotes, backslashes and control bytes escaped.
std::string quoteText(std::string_view s);

}  // namespace ombrix::sidecars::mongodb::wire
