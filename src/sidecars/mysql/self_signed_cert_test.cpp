/*
 * Checks the session certificate field by field on one generated key, then the stopping of a key
 * search. The first test also reads the certificate back from its DER and the public key from its
 * PEM, and ends with a password round trip, so that all the forms are shown to belong to the same
 * key.
 */
#include "sidecars/mysql/self_signed_cert.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <ctime>

#include "sidecars/mysql/auth_scramble.h"

namespace ombrix::sidecars::mysql {
namespace {

using namespace std::chrono_literals;

TEST(SelfSignedCert, MatchesTheSessionCertificateProfile) {
  std::time_t before = std::time(nullptr);
  auto c = GenerateSelfSignedCert();
  ASSERT_TRUE(c) << c.error().text();
  X509* x = c->tls.certificate.get();
  EXPECT_EQ(EVP_PKEY_get_bits(c->tls.privateKey.get()), 6144);
  EXPECT_EQ(EVP_PKEY_get_id(c->tls.privateKey.get()), EVP_PKEY_RSA);
  // Three primes, none smaller than 2,048 bits: cheaper to use, no easier to factor.
  for (const char* factor : {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_FACTOR3}) {
    BIGNUM* prime = nullptr;
    // With a null pointer OpenSSL allocates the number, so each round of the loop frees its own.
    ASSERT_EQ(EVP_PKEY_get_bn_param(c->tls.privateKey.get(), factor, &prime), 1) << factor;
    EXPECT_EQ(BN_num_bits(prime), 2048);
    BN_free(prime);
  }
  // Certificates of the proxy's one key differ by serial: random, positive, 16 bytes.
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr), BN_free);
  EXPECT_EQ(BN_num_bytes(serial.get()), 16);
  EXPECT_FALSE(BN_is_negative(serial.get()));
  // A second certificate for the same key: the DER must differ, at least by the serial, while the
  // public key stays the same.
  auto again = SelfSignedCertFor(c->tls.privateKey);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_NE(again->tls.der, c->tls.der);
  EXPECT_EQ(again->publicKeyPem, c->publicKeyPem);
  EXPECT_EQ(X509_get_version(x), X509_VERSION_3);

  char subject[256];
  X509_NAME_oneline(X509_get_subject_name(x), subject, sizeof subject);
  EXPECT_STREQ(subject, "/O=Ombrix");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)), 0);
  // The lookup gives an index, or -1 when the extension is absent.
  EXPECT_EQ(X509_get_ext_by_NID(x, NID_subject_alt_name, -1), -1);
  EXPECT_EQ(X509_verify(x, c->tls.privateKey.get()), 1);  // signed with its own key
  EXPECT_EQ(X509_get_signature_nid(x), NID_sha256WithRSAEncryption);

  EXPECT_EQ(X509_get_key_usage(x), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
  EXPECT_EQ(X509_get_extended_key_usage(x), static_cast<std::uint32_t>(XKU_SSL_SERVER));
  EXPECT_EQ(X509_check_ca(x), 0);
  EXPECT_GE(X509_get_ext_by_NID(x, NID_basic_constraints, -1), 0);

  std::time_t after = std::time(nullptr);
  // X509_cmp_time answers -1 for an equal time too, so the lower bound has to lie one second
  // before the start.
  std::time_t justBefore = before - 1, justAfter = after + 1;
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(x), &justBefore), 1);
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(x), &justAfter), -1);
  std::tm tenYears{};
  gmtime_r(&before, &tenYears);
  // Ten years hold two or three leap days, so they last 3,652 or 3,653 days, and the expected
  // length takes the same calendar step as the certificate. Lengths are compared, not end dates,
  // as the key search takes time after `before` is read.
  tenYears.tm_year += 10;
  int days = 0, secs = 0;
  ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(x), X509_get0_notAfter(x));
  EXPECT_NEAR(static_cast<double>(days) * 86400 + secs, static_cast<double>(timegm(&tenYears) - before), 2.0);

  // DER and PKIX PEM of the same key.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(c->tls.der.data());
  // d2i_X509 moves p forward, hence a pointer of its own.
  std::unique_ptr<X509, decltype(&X509_free)> fromDer(d2i_X509(nullptr, &p, static_cast<long>(c->tls.der.size())),
                                                     X509_free);
  ASSERT_TRUE(fromDer);
  EXPECT_EQ(X509_cmp(fromDer.get(), x), 0);
  EXPECT_EQ(c->publicKeyPem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(c->publicKeyPem.data(), -1), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pub(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  ASSERT_TRUE(pub);
  EXPECT_EQ(EVP_PKEY_eq(pub.get(), c->tls.privateKey.get()), 1);

  // The key serves the caching_sha2_password exchange.
  auto cipher = encryptPassword(pub.get(), "s3cret", "01234567890123456789");
  ASSERT_TRUE(cipher);
  // Encrypted with the public key read back from the PEM, decrypted with the private one; both
  // calls get the same 20 characters.
  EXPECT_EQ(decryptPassword(c->tls.privateKey.get(), *cipher, "01234567890123456789"), "s3cret");
}

// The callback says stop at its first poll. The text shows the wrapping as well: "cancelled" from
// GenerateRsaKey behind the prefix of GenerateSelfSignedCert.
TEST(SelfSignedCert, CancellationStopsKeyGeneration) {
  auto t0 = std::chrono::steady_clock::now();
  auto c = GenerateSelfSignedCert(kCertKeyBits, [] { return true; });
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "failed to generate RSA key: cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

}  // namespace
}  // namespace ombrix::sidecars::mysql
