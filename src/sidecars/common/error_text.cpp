/*
 * Turns errno values and OpenSSL's per-thread error queue into texts, and tells a peer's end of
 * stream from a real failure.
 */
#include "sidecars/common/error_text.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cctype>
#include <cstring>

namespace ombrix::sidecars {

std::string sysError(std::string_view what, int err) {
  std::string text = std::strerror(err);
  // "Connection refused" becomes "connection refused". The unsigned cast is needed because tolower
  // is undefined for negative chars.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return std::string(what) + ": " + text;
}

namespace {

std::string tlsErrorText(unsigned long code) {
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return std::string("tls: ") + buf;
}

}  // namespace

std::string tlsErrorText() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "tls: handshake failed";
  // Drops the remaining entries so that a later failure on this thread is not blamed on them.
  ERR_clear_error();
  return tlsErrorText(e);
}

bool tlsPeerEnded(int sslError, int sysErrno) {
  if (sslError == SSL_ERROR_ZERO_RETURN) return true;
  if (sslError == SSL_ERROR_SYSCALL) return sysErrno == 0;
  // Peeks only, so any other error stays queued for tlsErrorText.
  if (sslError == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    ERR_clear_error();
    return true;
  }
  return false;
}

}  // namespace ombrix::sidecars
