/*
 * Wraps OpenSSL's digest, HMAC and PBKDF2 so that SCRAM can work on strings of raw bytes, and adds
 * small helpers for XOR, clearing secrets and quoting text in errors. ForMechanism pairs a digest
 * with its length, and the hashing methods rely on that pair.
 */
#include "sidecars/common/scram_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>

namespace ombrix::sidecars {

Result<ScramHash> ScramHash::ForMechanism(std::string_view mechanism) {
  if (mechanism == "SCRAM-SHA-1") return ScramHash{EVP_sha1(), 20};
  if (mechanism == "SCRAM-SHA-256") return ScramHash{EVP_sha256(), 32};
  return fail("unsupported mechanism: " + quoteText(mechanism));
}

std::string ScramHash::Digest(std::string_view data) const {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string ScramHash::HMAC(std::string_view key, std::string_view data) const {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  ::HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string ScramHash::SaltedPassword(std::string_view passwordText, std::string_view salt, int iterations) const {
  // The string is sized beforehand because PBKDF2 writes keyLen bytes straight into it. On failure
  // it is emptied, which is how the caller learns of it.
  std::string out(static_cast<std::size_t>(keyLen), '\0');
  if (PKCS5_PBKDF2_HMAC(passwordText.data(), static_cast<int>(passwordText.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                        md, keyLen, reinterpret_cast<unsigned char*>(out.data())) != 1)
    out.clear();
  return out;
}

std::string xorBytes(std::string_view a, std::string_view b) {
  std::string out(a);
  // The result has the length of a, and bytes past the end of b stay unchanged; in the proof both
  // are one digest long.
  for (std::size_t i = 0; i < out.size() && i < b.size(); ++i) out[i] = static_cast<char>(out[i] ^ b[i]);
  return out;
}

void wipe(std::string& secret) {
  // OPENSSL_cleanse is not optimized away as a plain memset may be. The string keeps its size, so
  // a wiped secret is zero bytes, not empty.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

std::string quoteText(std::string_view s) {
  std::string out = "\"";
  // As unsigned values, bytes from 0x80 up are copied unchanged, so UTF-8 survives; a signed char
  // would be negative and count as below 0x20.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace ombrix::sidecars
