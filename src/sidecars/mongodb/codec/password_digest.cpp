/*
 * Builds the password text that SCRAM salts, which depends on the mechanism.
 */
#include "sidecars/mongodb/codec/password_digest.h"

#include <openssl/evp.h>

namespace ombrix::sidecars::mongodb::codec {

std::string MongoPasswordDigest(std::string_view user, std::string_view password) {
  std::string text;
  text.append(user).append(":mongo:").append(password);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // EVP_Digest sets n to the digest length, 16 for MD5, so the loop below yields 32 hex digits.
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string scramPasswordText(std::string_view mechanism, std::string_view user, std::string_view password) {
  // The match is exact; any other mechanism name, known or not, gets the password unchanged.
  if (mechanism == "SCRAM-SHA-1") return MongoPasswordDigest(user, password);
  return std::string(password);
}

}  // namespace ombrix::sidecars::mongodb::codec
