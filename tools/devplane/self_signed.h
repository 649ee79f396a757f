#pragma once
// Keys and the self-signed certificate of the sign-in page.
#include <string>

#include "core/error.h"
#include "devplane/http_server.h"

namespace ombrix::devplane {

// A fresh EC P-256 private key as SEC 1 PEM ("EC PRIVATE KEY").
Result<std::string> generateEcP256KeyPem();

// A certificate for localhost, 127.0.0.1 and ::1, signed by its own key.
Result<TlsIdentity> makeSelfSignedIdentity();

struct StoredIdentity {
  TlsIdentity identity;
  std::string certPath;  // dir/cert.pem: what a client trusts
  std::string keyPath;   // dir/key.pem, mode 0600
};

// Reuses dir/cert.pem and dir/key.pem while they match and stay valid for another day, so
// a browser that trusted the certificate once keeps trusting it; otherwise writes new ones.
Result<StoredIdentity> loadOrCreateIdentity(const std::string& dir);

}  // namespace ombrix::devplane
