#pragma once
// The hash a SCRAM mechanism names (SHA-1 or SHA-256) and the RFC 5802 primitives over it,
// shared by the client and the server half.
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "core/error.h"

namespace ombrix::sidecars {

struct ScramHash {
  const EVP_MD* md = nullptr;
  int keyLen = 0;  // bytes of a digest and of the salted password

  // "SCRAM-SHA-1" or "SCRAM-SHA-256"; any other name fails with "unsupported mechanism: %q".
  static Result<ScramHash> ForMechanism(std::string_view mechanism);

  std::string Digest(std::string_view data) const;
  std::string HMAC(std::string_view key, std::string_view data) const;
  // Hi() of RFC 5802: PBKDF2 with HMAC over the hash, keyLen bytes; empty when PBKDF2 fails.
  std::string SaltedPassword(std::string_view passwordText, std::string_view salt, int iterations) const;
};

// Byte by byte; as long as a.
std::string xorBytes(std::string_view a, std::string_view b);
// Overwrites a secret before its memory is given back.
void wipe(std::string& secret);
// Go's %q of a text: double-quoted, with quotes, backslashes and control bytes escaped.
std::string quoteText(std::string_view s);

}  // namespace ombrix::sidecars
