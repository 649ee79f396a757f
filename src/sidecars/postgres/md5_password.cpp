/*
 * Computes the password answer in two MD5 rounds, each written out as lowercase hex, and wipes the
 * strings in between.
 */
#include "sidecars/postgres/md5_password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace ombrix::sidecars::postgres {
namespace {

std::string md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

}  // namespace

std::string computeMD5Password(std::string_view user, std::string_view password,
                               const std::array<std::uint8_t, 4>& salt) {
  std::string secret = std::string(password) + std::string(user);
  std::string inner = md5Hex(secret);
  OPENSSL_cleanse(secret.data(), secret.size());
  // The salt goes in as raw bytes, not as hex, so the second round hashes 32 + 4 = 36 bytes.
  inner.append(reinterpret_cast<const char*>(salt.data()), salt.size());
  std::string out = "md5" + md5Hex(inner);
  // The inner hash is enough to answer any salt, so it is wiped like the password.
  OPENSSL_cleanse(inner.data(), inner.size());
  return out;
}

}  // namespace ombrix::sidecars::postgres
