#include "device/signer.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <memory>
#include <vector>

#include "core/base64.h"

namespace ombrix::device {
namespace {

template <auto F>
struct Deleter {
  template <class T>
  void operator()(T* p) const { F(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using DecoderPtr = std::unique_ptr<OSSL_DECODER_CTX, Deleter<OSSL_DECODER_CTX_free>>;

// The body of the first PEM block; the label is not looked at.
Result<std::vector<unsigned char>> firstPemBlock(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return fail(kNoPemBlock);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  int ok = PEM_read_bio(bio.get(), &name, &header, &data, &len);
  ERR_clear_error();
  OPENSSL_free(name);
  OPENSSL_free(header);
  if (ok != 1 || !data) {
    OPENSSL_free(data);
    return fail(kNoPemBlock);
  }
  std::vector<unsigned char> der(data, data + len);
  OPENSSL_clear_free(data, static_cast<size_t>(len));
  return der;
}

bool acceptedCurve(EVP_PKEY* key) {
  char group[80] = {};
  size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) != 1) return false;
  int nid = OBJ_txt2nid(group);
  return nid == NID_secp224r1 || nid == NID_X9_62_prime256v1 || nid == NID_secp384r1 || nid == NID_secp521r1;
}

bool hasPrivateKey(EVP_PKEY* key) {
  BIGNUM* d = nullptr;
  bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1 && d;
  BN_clear_free(d);
  return ok;
}

Result<PkeyPtr> parseECPrivateKey(std::vector<unsigned char>& der) {
  EVP_PKEY* raw = nullptr;
  // No structure named: both the SEC 1 form and PKCS#8 PrivateKeyInfo are tried.
  DecoderPtr dec(OSSL_DECODER_CTX_new_for_pkey(&raw, "DER", nullptr, "EC", EVP_PKEY_KEYPAIR, nullptr, nullptr));
  if (!dec) {
    ERR_clear_error();
    return fail("failed to parse EC private key");
  }
  const unsigned char* p = der.data();
  size_t left = der.size();
  int ok = OSSL_DECODER_from_data(dec.get(), &p, &left);
  ERR_clear_error();
  PkeyPtr key(raw);
  OPENSSL_cleanse(der.data(), der.size());
  if (ok != 1 || !key || !EVP_PKEY_is_a(key.get(), "EC") || !hasPrivateKey(key.get())) {
    return fail("failed to parse EC private key");
  }
  if (!acceptedCurve(key.get())) return fail("failed to parse EC private key: unknown elliptic curve");
  return key;
}

}  // namespace

Result<std::string> signWithPemKey(std::string_view pem, std::string_view message) {
  auto der = firstPemBlock(pem);
  if (!der) return fail(der.error());
  auto key = parseECPrivateKey(*der);
  if (!key) return fail(key.error());

  MdCtxPtr ctx(EVP_MD_CTX_new());
  size_t sigLen = 0;
  auto msg = reinterpret_cast<const unsigned char*>(message.data());
  if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key->get(), nullptr) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &sigLen, msg, message.size()) != 1) {
    ERR_clear_error();
    return fail("failed to sign message");
  }
  std::string sig(sigLen, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &sigLen, msg, message.size()) != 1) {
    ERR_clear_error();
    return fail("failed to sign message");
  }
  sig.resize(sigLen);
  return base64Encode(sig);
}

}  // namespace ombrix::device
