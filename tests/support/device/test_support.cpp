/*
 * Makes throwaway EC keys, writes them as PEM in two encodings and checks ECDSA signatures, all
 * through OpenSSL. Both PEM writers fill a memory BIO and hand it to bioText(), which frees it.
 */
#include "device/test_support.h"

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/pem.h>

#include "core/base64.h"

namespace ombrix::device::testing {
namespace {

// Takes ownership of the BIO. The text is copied first because data points into the BIO's own
// memory.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(bio);
  return s;
}

}  // namespace

Key newECKey(const char* curve) { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve)); }

std::string sec1Pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, "PEM", "type-specific", nullptr);
  OSSL_ENCODER_to_bio(ctx, bio);
  OSSL_ENCODER_CTX_free(ctx);
  return bioText(bio);
}

std::string pkcs8Pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher or passphrase is given, so the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio);
}

std::string relabel(std::string pem, std::string_view from, std::string_view to) {
  // The search restarts at the beginning after each replacement, so the new text must not contain
  // the old one or the loop would not end.
  for (size_t at; (at = pem.find(from)) != std::string::npos;) pem.replace(at, from.size(), to);
  return pem;
}

bool verifies(EVP_PKEY* key, std::string_view message, std::string_view signatureBase64) {
  // Text that is not Base64 becomes an empty signature, which fails the check below.
  std::string sig = base64Decode(signatureBase64).value_or("");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Compared with 1 because OpenSSL can also return a negative value, for instance for a malformed
  // signature.
  bool ok = EVP_DigestVerifyInit_ex(ctx, nullptr, "SHA256", nullptr, nullptr, key, nullptr) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

}  // namespace ombrix::device::testing
