#pragma once
// How the proxies speak TLS as a client: the Connector's certificate checked against trusted
// roots and its name, SNI only for names, the same for both stream kinds.
#include <openssl/ssl.h>

#include <string>

namespace ombrix::sidecars {

struct TlsClientOptions {
  bool verify = true;
  std::string serverName{};  // certificate name checked and SNI sent (not for IP literals)
  int minVersion = 0;      // e.g. TLS1_2_VERSION; 0 = library default
};

// A context with the options' verification, shared by the dials that ask for the same one (the
// caller owns one reference and frees it); nullptr on failure (tlsErrorText tells why). Loading
// the system's trusted roots takes milliseconds, so a context is reused for a few minutes, then
// loaded again to see changed roots.
SSL_CTX* tlsClientContext(const TlsClientOptions& options);
// SNI and the name or address the certificate must carry, before the handshake.
void setTlsPeerName(SSL* ssl, const TlsClientOptions& options);
// After a failed client handshake: the certificate check's failure as text, or "" when it passed.
std::string tlsVerifyFailure(const SSL* ssl);

}  // namespace ombrix::sidecars
