#pragma once
// The certificate a session offers its local client: made anew for every session, signed with
// the key of its server (one key per proxy, see server_key.h).
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <string>

#include "core/error.h"

namespace ombrix::sidecars::mysql {

inline constexpr int kCertKeyBits = 6144;

struct TlsCertificate {
  std::shared_ptr<X509> certificate;
  std::shared_ptr<EVP_PKEY> privateKey;
  std::string der;
};

struct SelfSignedCert {
  TlsCertificate tls;
  std::string publicKeyPem;  // PKIX "PUBLIC KEY" block
};

// An RSA key of `bits` from the system's secure random source. `cancelled` is polled while the
// key is searched for and aborts the search.
Result<std::shared_ptr<EVP_PKEY>> GenerateRsaKey(int bits = kCertKeyBits, std::function<bool()> cancelled = {});

// A fresh certificate for `key`: random serial, organization "Ombrix" only, valid ten years from
// now, for server authentication, not a CA, signed with the key itself.
Result<SelfSignedCert> SelfSignedCertFor(std::shared_ptr<EVP_PKEY> key);

// A new key and its certificate.
Result<SelfSignedCert> GenerateSelfSignedCert(int bits = kCertKeyBits, std::function<bool()> cancelled = {});

// The key as a PKIX "PUBLIC KEY" PEM block.
Result<std::string> PublicKeyPem(EVP_PKEY* key);

}  // namespace ombrix::sidecars::mysql
