#pragma once
// The one key of a MySQL proxy. A 6144-bit key takes seconds to find, so it is searched for on
// a background thread as soon as the proxy starts; each session then gets its own certificate,
// signed with this key, from a stock made ahead (certificate_stock.h).
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>
#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/error.h"
#include "sidecars/mysql/certificate_stock.h"
#include "sidecars/mysql/self_signed_cert.h"

namespace ombrix::sidecars::mysql {

class ServerKey {
 public:
  struct Material {
    std::shared_ptr<EVP_PKEY> privateKey;
    std::string publicKeyPem;  // for the public-key exchange of caching_sha2_password
    // Without a certificate: each TLS handshake is given one of its own (SessionCertificate).
    std::shared_ptr<SSL_CTX> tls;
    std::shared_ptr<CertificateStock> certificates;

    // A certificate of the session's own, signed with the key. May block for the signature.
    Result<TlsCertificate> SessionCertificate() const;
  };

  // Starts the search.
  ServerKey();
  // Stops the search and waits for it.
  ~ServerKey();
  ServerKey(const ServerKey&) = delete;
  ServerKey& operator=(const ServerKey&) = delete;

  // The key, once found; waits for it on the caller's event loop without holding the loop,
  // polling `cancelled`. Fails when the search failed or was stopped.
  boost::asio::awaitable<Result<std::shared_ptr<const Material>>> Wait(std::function<bool()> cancelled);
  bool Ready();
  // Session certificates made ahead and not yet given out.
  std::size_t CertificatesReady();
  // Ends the search; waiting sessions are released with an error.
  void Stop();

 private:
  void search(std::stop_token stop, int bits);
  // The key if found, the failure if the search failed, else nothing yet.
  std::optional<Result<std::shared_ptr<const Material>>> poll();

  std::mutex mu_;
  std::shared_ptr<const Material> material_;
  std::optional<Error> failure_;
  std::jthread thread_;
};

// Tests use small keys to stay fast; applies to keys searched for from now on.
void SetServerKeyBits(int bits);

}  // namespace ombrix::sidecars::mysql
