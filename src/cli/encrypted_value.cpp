/*
 * Opens a sealed value with AES-GCM through OpenSSL. The decoded bytes are cut into nonce,
 * ciphertext and tag, the key length picks the cipher, and the plaintext is handed out only once
 * the tag has matched.
 */
#include "cli/encrypted_value.h"

#include <openssl/evp.h>

#include <memory>

#include "core/base64.h"

namespace ombrix::cli {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// A null result means that the length fits no AES variant.
const EVP_CIPHER* cipherFor(std::size_t keySize) {
  switch (keySize) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: return nullptr;
  }
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

Result<std::string> Decrypt(std::string_view encryptedBase64, std::string_view dataKey) {
  auto data = base64Decode(encryptedBase64, Base64Blame::Next);
  if (!data) return fail(data.error());
  const EVP_CIPHER* cipher = cipherFor(dataKey.size());
  if (!cipher) return fail("crypto/aes: invalid key size " + std::to_string(dataKey.size()));
  if (data->size() < kNonceSize) return fail("data not encrypted or not encryped with a nonce");
  std::string_view sealed = std::string_view(*data).substr(kNonceSize);
  // The tag alone takes 16 bytes, so valid data has at least 28 in all. Without this check the
  // subtraction below would wrap around.
  if (sealed.size() < kTagSize) return fail("cipher: message authentication failed");
  std::string_view nonce = std::string_view(*data).substr(0, kNonceSize);
  std::string_view body = sealed.substr(0, sealed.size() - kTagSize);
  // A copy, because the OpenSSL control call takes a non-const pointer, while the other parts stay
  // views into the decoded data.
  std::string tag(sealed.substr(body.size()));

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return fail("cipher: out of memory");
  std::string plain(body.size(), '\0');
  int n = 0, last = 0;
  // The order matters: the cipher is set first, then the nonce length, and only then key and
  // nonce. The tag must be in place before the final call, and the chain stops at the first step
  // that fails.
  bool ok = EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(dataKey), bytes(nonce)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &n, bytes(body),
                              static_cast<int>(body.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1;
  if (!ok) return fail("cipher: message authentication failed");
  // The tag check happens here; nothing of an unauthenticated text is returned.
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + n, &last) != 1)
    return fail("cipher: message authentication failed");
  // GCM adds no padding, so the length equals that of the ciphertext.
  plain.resize(static_cast<std::size_t>(n + last));
  return plain;
}

}  // namespace ombrix::cli
