/*
 * Builds OpenSSL client contexts and prepares single sessions for the certificate check. Contexts
 * sit in one process-wide map behind a mutex, and requests with equal settings share one. The peer
 * name is not part of the key, because it is set on each session, after the session is made from
 * the context and before its handshake. Once a handshake has failed, the session's verify result
 * is turned into text.
 */
#include "sidecars/common/tls_client.h"

#include <arpa/inet.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>

namespace ombrix::sidecars {
namespace {

// Takes bare addresses only: "::1" counts as a literal, "[::1]" does not.
bool isIpLiteral(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

constexpr auto kContextLifetime = std::chrono::minutes(5);

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

SSL_CTX* newTlsClientContext(const TlsClientOptions& options) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return nullptr;
  if (options.minVersion) SSL_CTX_set_min_proto_version(ctx, options.minVersion);
  // Whole TLS records per read, not a header and then a body.
  SSL_CTX_set_read_ahead(ctx, 1);
  if (options.verify) {
    SSL_CTX_set_default_verify_paths(ctx);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  }
  return ctx;
}

}  // namespace

SSL_CTX* tlsClientContext(const TlsClientOptions& options) {
  // The roots come from the files these variables name (or the system's), so they are in the key.
  using Key = std::tuple<bool, int, std::string, std::string>;
  struct Entry {
    SSL_CTX* ctx;
    std::chrono::steady_clock::time_point loaded;
  };
  static std::mutex mu;
  static auto* cache = new std::map<Key, Entry>();  // lives as long as the process
  Key key{options.verify, options.minVersion, envOr(X509_get_default_cert_file_env()),
          envOr(X509_get_default_cert_dir_env())};
  // Read before the lock, so another thread may meanwhile store an entry with a later time; the
  // difference is then negative and that entry counts as fresh.
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu);
  // Sweeping before the lookup keeps an expired context from being handed out. The free drops only
  // the cache's reference, so dials still holding theirs are not disturbed.
  std::erase_if(*cache, [&](auto& e) {
    bool stale = now - e.second.loaded > kContextLifetime;
    if (stale) SSL_CTX_free(e.second.ctx);
    return stale;
  });
  auto it = cache->find(key);
  if (it == cache->end()) {
    SSL_CTX* ctx = newTlsClientContext(options);
    if (!ctx) return nullptr;
    it = cache->emplace(key, Entry{ctx, now}).first;
  }
  // The map keeps the reference it got at creation and the caller gets one more. This happens
  // under the lock, or another thread's sweep could free the context first.
  SSL_CTX_up_ref(it->second.ctx);
  return it->second.ctx;
}

void setTlsPeerName(SSL* ssl, const TlsClientOptions& options) {
  if (!options.serverName.empty() && !isIpLiteral(options.serverName))
    SSL_set_tlsext_host_name(ssl, options.serverName.c_str());
  if (options.verify) {
    // An address is matched against the certificate's IP entries, a name against its DNS names.
    if (isIpLiteral(options.serverName)) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), options.serverName.c_str());
    else SSL_set1_host(ssl, options.serverName.c_str());
  }
}

// A handshake that broke before a certificate arrived also leaves X509_V_OK, so an empty result
// does not mean that a certificate was checked.
std::string tlsVerifyFailure(const SSL* ssl) {
  long v = SSL_get_verify_result(ssl);
  if (v == X509_V_OK) return {};
  return std::string("tls: failed to verify certificate: ") + X509_verify_cert_error_string(v);
}

}  // namespace ombrix::sidecars
