#pragma once
// The certificate a session offers its local client: made anew for every session.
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

// RSA key of `bits`, serial 1, organization "Ombrix" only, valid ten years from now, for server
// authentication, not a CA. `cancelled` is polled while the key is generated and aborts it.
Result<SelfSignedCert> GenerateSelfSignedCert(int bits = kCertKeyBits, std::function<bool()> cancelled = {});

}  // namespace ombrix::sidecars::mysql
