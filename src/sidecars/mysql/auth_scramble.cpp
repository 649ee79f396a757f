/*
 * Computes MySQL password proofs from a password and the server's scramble, and the RSA form used
 * when the password itself must cross a connection without TLS. The two token functions hash and
 * XOR, so the password is not sent, while encryption and decryption mirror each other around one
 * XOR mask. No state is kept between calls, so both ends must supply the same scramble.
 */
#include "sidecars/mysql/auth_scramble.h"

#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <memory>

#include "sidecars/common/error_text.h"

namespace ombrix::sidecars::mysql {
namespace {

// Hashes a and b as one stream, the same as hashing their concatenation, and returns raw bytes,
// not hex.
std::string digest(const EVP_MD* md, std::string_view a, std::string_view b = {}) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, a.data(), a.size());
  EVP_DigestUpdate(ctx, b.data(), b.size());
  EVP_DigestFinal_ex(ctx, out, &n);
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string sha1(std::string_view a, std::string_view b = {}) { return digest(EVP_sha1(), a, b); }
std::string sha256(std::string_view a, std::string_view b = {}) { return digest(EVP_sha256(), a, b); }

// Repeats b over the length of a: with a 20-byte b, a[20] meets b[0] again. Applying it twice
// restores a. An empty b leaves a unchanged and avoids a modulo by zero.
std::string xorWith(std::string a, std::string_view b) {
  for (std::size_t i = 0; i < a.size() && !b.empty(); ++i) a[i] = static_cast<char>(a[i] ^ b[i % b.size()]);
  return a;
}

using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

}  // namespace

std::string newScramble() {
  unsigned char raw[20];
  RAND_bytes(raw, sizeof raw);
  std::string s(20, '\0');
  // Maps each byte to 0x21 through 0x7e, so neither NUL nor space can occur: 255 % 94 = 67 gives
  // 0x64.
  for (int i = 0; i < 20; ++i) s[i] = static_cast<char>(0x21 + raw[i] % 94);
  return s;
}

std::string nativePasswordToken(std::string_view password, std::string_view scramble) {
  if (password.empty()) return {};
  std::string stage1 = sha1(password);
  return xorWith(stage1, sha1(scramble, sha1(stage1)));
}

std::string cachingSha2Token(std::string_view password, std::string_view scramble) {
  if (password.empty()) return {};
  std::string d1 = sha256(password);
  // The scramble is hashed last here but first in nativePasswordToken; the two orders are not
  // interchangeable.
  return xorWith(d1, sha256(sha256(d1), scramble));
}

Result<std::string> decryptPassword(EVP_PKEY* key, std::string_view cipher, std::string_view scramble) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0)
    return fail(tlsErrorText());
  std::size_t n = 0;
  auto in = reinterpret_cast<const unsigned char*>(cipher.data());
  // Without an output buffer this only reports the largest possible size. The second call sets n
  // to the real length, hence the resize.
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &n, in, cipher.size()) <= 0) return fail(tlsErrorText());
  std::string plain(n, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &n, in, cipher.size()) <= 0)
    return fail(tlsErrorText());
  plain.resize(n);
  plain = xorWith(std::move(plain), scramble);
  // Removes just the one terminator that encryptPassword appends before masking.
  if (!plain.empty() && plain.back() == '\0') plain.pop_back();
  return plain;
}

Result<std::string> encryptPassword(EVP_PKEY* publicKey, std::string_view password, std::string_view scramble) {
  std::string plain = xorWith(std::string(password) + '\0', scramble);
  PkeyCtx ctx(EVP_PKEY_CTX_new(publicKey, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0)
    return fail(tlsErrorText());
  std::size_t n = 0;
  auto in = reinterpret_cast<const unsigned char*>(plain.data());
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &n, in, plain.size()) <= 0) return fail(tlsErrorText());
  std::string out(n, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n, in, plain.size()) <= 0)
    return fail(tlsErrorText());
  out.resize(n);
  return out;
}

}  // namespace ombrix::sidecars::mysql
