#include "sidecars/common/tls_step.h"

#include <openssl/err.h>

#include <algorithm>

namespace ombrix::sidecars {
namespace {

// OpenSSL takes an int here, so a larger size is cut to 1 GiB and moved shows the shorter count.
int clamped(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, 1 << 30)); }

// SSL_get_error reads the queue, so it must start empty; looking costs a sixth of clearing,
// and it is nearly always empty (this runs for every record).
void emptyErrorQueue() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

TlsStep outcome(SSL* ssl, int r) {
  if (r > 0) return {static_cast<std::size_t>(r), SSL_ERROR_NONE};
  return {0, SSL_get_error(ssl, r)};
}

}  // namespace

TlsStep tlsRead(SSL* ssl, char* buf, std::size_t n) {
  emptyErrorQueue();
  return outcome(ssl, SSL_read(ssl, buf, clamped(n)));
}

TlsStep tlsWrite(SSL* ssl, std::string_view data) {
  emptyErrorQueue();
  return outcome(ssl, SSL_write(ssl, data.data(), clamped(data.size())));
}

}  // namespace ombrix::sidecars
