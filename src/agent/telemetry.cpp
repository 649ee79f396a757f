/*
 * Derives a stable id for this machine and keeps it with the version; nothing is sent.
 */
#include "agent/telemetry.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <sstream>

namespace ombrix::agent {

std::string hmacSha256Hex(const std::string& key, const std::string& message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High half first, then low: byte 0xaf gives "af".
    out += hex[mac[i] >> 4];
    out += hex[mac[i] & 15];
  }
  return out;
}

Telemetry Telemetry::New(const std::string& version, const std::string& machineIdPath) {
  Telemetry t;
  t.version_ = version;
  std::ifstream in(machineIdPath);
  std::string id;
  if (in && std::getline(in, id)) {
    while (!id.empty() && (id.back() == ' ' || id.back() == '\r')) id.pop_back();
    // The machine id is the HMAC key, so only the digest is kept. An unreadable or blank file
    // leaves uniqueID_ empty.
    if (!id.empty()) t.uniqueID_ = hmacSha256Hex(id, "ombrix");
  }
  return t;
}

}  // namespace ombrix::agent
