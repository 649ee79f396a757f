#pragma once
// How the proxies speak TLS as a client: the Connector's certificate checked against trusted
// roots and its name, SNI only for names, the same for both stream kinds.
#include <openssl/ssl.h>

#include <string>

namespace ombrix::sidecars {

struct TlsClientOptions {
  bool verify = true;
  std::string serverName;  // certificate name checked and SNI sent (not for IP literals)
  int minVersion = 0;      // e.g. TLS1_2_VERSION; 0 = library default
};

// A new context with the options' verification; nullptr on failure (tlsErrorText tells why).
SSL_CTX* newTlsClientContext(const TlsClientOptions& options);
// SNI and the name or address the certificate must carry, before the handshake.
void setTlsPeerName(SSL* ssl, const TlsClientOptions& options);
// After a failed client handshake: the certificate check's failure as text, or "" when it passed.
std::string tlsVerifyFailure(const SSL* ssl);

}  // namespace ombrix::sidecars
