#pragma once
// One TLS read or write, the same for the blocking and the event-loop stream: each waits in its
// own way and tries again.
#include <openssl/ssl.h>

#include <cstddef>
#include <string_view>

namespace ombrix::sidecars {

// The bytes a step moved; when none, the reason (SSL_get_error's code: SSL_ERROR_WANT_READ or
// SSL_ERROR_WANT_WRITE to wait and try again). errno and the error queue are the step's own.
struct TlsStep {
  std::size_t moved = 0;
  int error = SSL_ERROR_NONE;
};

TlsStep tlsRead(SSL* ssl, char* buf, std::size_t n);
// A write that has to wait must be tried again with the same bytes, as OpenSSL requires.
TlsStep tlsWrite(SSL* ssl, std::string_view data);

}  // namespace ombrix::sidecars
