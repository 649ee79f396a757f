#include "sidecars/common/error_text.h"

#include <openssl/err.h>

#include <cctype>
#include <cstring>

namespace ombrix::sidecars {

std::string sysError(std::string_view what, int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return std::string(what) + ": " + text;
}

std::string tlsErrorText(unsigned long code) {
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return std::string("tls: ") + buf;
}

std::string tlsErrorText() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "tls: handshake failed";
  ERR_clear_error();
  return tlsErrorText(e);
}

}  // namespace ombrix::sidecars
