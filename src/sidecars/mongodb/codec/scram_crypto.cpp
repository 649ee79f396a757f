/*
 * Wraps OpenSSL's hash, HMAC and PBKDF2 calls for SCRAM and adds small byte and text helpers. The
 * caller picks the hash, so the same functions serve SHA-1 and SHA-256. Keys and digests travel as
 * std::string holding raw bytes, zeros included, so they must be handled by size and not as C
 * strings.
 */
#include "sidecars/mongodb/codec/scram_crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>

namespace ombrix::sidecars::mongodb::wire {

std::string scramHash(const EVP_MD* h, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, h, nullptr);
  // The length comes from the hash: 20 bytes for SHA-1, 32 for SHA-256.
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string scramHMAC(const EVP_MD* h, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(h, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
       out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string scramSaltPassword(const EVP_MD* h, std::string_view passwordText, std::string_view salt, int iterations,
                              int keyLen) {
  // Sized beforehand because PBKDF2 writes keyLen bytes straight into it.
  std::string out(static_cast<std::size_t>(keyLen), '\0');
  PKCS5_PBKDF2_HMAC(passwordText.data(), static_cast<int>(passwordText.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations, h,
                    keyLen, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string xorBytes(std::string_view a, std::string_view b) {
  std::string out(a);
  // The result has the length of a. If b is shorter, the rest of a stays as it was; if b is
  // longer, its tail is ignored. Callers that need equal lengths must check that themselves.
  for (std::size_t i = 0; i < out.size() && i < b.size(); ++i) out[i] = static_cast<char>(out[i] ^ b[i]);
  return out;
}

std::string MongoPasswordDigest(std::string_view user, std::string_view password) {
  std::string text;
  text.append(user).append(":mongo:").append(password);
  std::string digest = scramHash(EVP_md5(), text);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Unsigned, because a negative char would give a negative index into kHex after the shift.
  for (unsigned char c : digest) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

std::string quoteText(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Bytes from 0x80 up are not escaped, so UTF-8 text passes through unchanged.
        if (c < 0x20 || c == 0x7f) {
          // Four characters and the terminator: byte 0x01 becomes \x01.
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

}  // namespace ombrix::sidecars::mongodb::wire
