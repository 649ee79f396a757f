/*
 * Makes RSA keys and self-signed server certificates with OpenSSL. The slow key search stands
 * apart from certificate making, so that one key can serve many certificates: SelfSignedCertFor
 * signs a new certificate with a given key and packs it with its DER and the public key PEM.
 * GenerateSelfSignedCert chains both steps, and failures return OpenSSL's error text.
 */
#include "sidecars/mysql/self_signed_cert.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "sidecars/common/error_text.h"

namespace ombrix::sidecars::mysql {
namespace {

// A modulus of three primes is found several times faster and signs two to three times faster
// than one of two, and is no easier to factor at this size: each prime still has 2,048 bits.
// Clients see an ordinary RSA public key.
constexpr int kKeyPrimes = 3;

// OpenSSL calls this during the search for primes, and a return of 0 makes EVP_PKEY_keygen fail. A
// missing pointer or an empty function means that the search goes on.
int keygenProgress(EVP_PKEY_CTX* ctx) {
  auto* cancelled = static_cast<std::function<bool()>*>(EVP_PKEY_CTX_get_app_data(ctx));
  return (cancelled && *cancelled && (*cancelled)()) ? 0 : 1;
}

// Certificates of one key share the issuer name, so each needs a serial of its own (RFC 5280).
bool setRandomSerial(X509* cert) {
  // Sixteen bytes stay within the 20 that RFC 5280 allows. The masks fix the top two bits to 01,
  // so 0xff becomes 0x7f and 0x00 becomes 0x40, which leaves 126 random bits.
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) return false;
  raw[0] &= 0x7f;  // positive
  raw[0] |= 0x40;  // and never shorter than its 16 bytes
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(BN_bin2bn(raw, sizeof raw, nullptr), BN_free);
  return bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) != nullptr;
}

}  // namespace

Result<std::shared_ptr<EVP_PKEY>> GenerateRsaKey(int bits, std::function<bool()> cancelled) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr),
                                                                  EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_primes(ctx.get(), kKeyPrimes) <= 0)
    return fail(tlsErrorText());
  // The context keeps only the address of this parameter, which stays valid because the search
  // ends before the function returns.
  EVP_PKEY_CTX_set_app_data(ctx.get(), &cancelled);
  EVP_PKEY_CTX_set_cb(ctx.get(), keygenProgress);
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &key) <= 0) {
    // A cancelled search and a failed one look the same here, so the callback is asked again to
    // choose the text.
    if (cancelled && cancelled()) return fail("cancelled");
    return fail(tlsErrorText());
  }
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

namespace {

// Issuer and subject of the context are the same certificate, since it is self-signed.
// X509_add_ext stores a copy, so the extension is freed here whether or not it was added.
bool addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

Result<std::shared_ptr<X509>> createCertificate(EVP_PKEY* key) {
  std::shared_ptr<X509> cert(X509_new(), X509_free);
  if (!cert) return fail(tlsErrorText());
  X509* c = cert.get();
  std::time_t now = std::time(nullptr);
  std::tm until{};
  gmtime_r(&now, &until);
  // A calendar step, not a fixed number of days. timegm corrects an impossible date: from 29
  // February 2024 the end is 1 March 2034.
  until.tm_year += 10;
  std::time_t notAfter = timegm(&until);
  X509_NAME* name = X509_get_subject_name(c);
  // The chain stops at the first failure. The issuer is copied from the subject, so the name entry
  // must come first, and the signature comes last because it covers the fields set before it.
  bool ok = X509_set_version(c, X509_VERSION_3) == 1 && setRandomSerial(c) &&
            X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Ombrix"), -1,
                                       -1, 0) == 1 &&
            X509_set_issuer_name(c, name) == 1 && X509_time_adj_ex(X509_getm_notBefore(c), 0, 0, &now) &&
            X509_time_adj_ex(X509_getm_notAfter(c), 0, 0, &notAfter) && X509_set_pubkey(c, key) == 1 &&
            addExtension(c, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
            addExtension(c, NID_ext_key_usage, "serverAuth") &&
            addExtension(c, NID_basic_constraints, "critical,CA:FALSE") && X509_sign(c, key, EVP_sha256()) > 0;
  if (!ok) return fail(tlsErrorText());
  return cert;
}

}  // namespace

Result<std::string> PublicKeyPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) return fail(tlsErrorText());
  char* data = nullptr;
  // data points into the BIO's own buffer, so the text is copied before the BIO is freed.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

Result<SelfSignedCert> SelfSignedCertFor(std::shared_ptr<EVP_PKEY> key) {
  auto cert = createCertificate(key.get());
  if (!cert) return fail("failed to create certificate", cert.error());

  SelfSignedCert out;
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself and leaves it to the caller to
  // free.
  int derLen = i2d_X509(cert->get(), &der);
  if (derLen <= 0) return fail("failed to create certificate", Error(tlsErrorText()));
  out.tls.der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(derLen));
  OPENSSL_free(der);

  auto pem = PublicKeyPem(key.get());
  if (!pem) return fail("failed to marshal public key", pem.error());
  out.publicKeyPem = std::move(*pem);
  out.tls.certificate = std::move(*cert);
  out.tls.privateKey = std::move(key);
  return out;
}

Result<SelfSignedCert> GenerateSelfSignedCert(int bits, std::function<bool()> cancelled) {
  auto key = GenerateRsaKey(bits, std::move(cancelled));
  if (!key) return fail("failed to generate RSA key", key.error());
  return SelfSignedCertFor(std::move(*key));
}

}  // namespace ombrix::sidecars::mysql
