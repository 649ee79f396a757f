#pragma once
// The one key of a MySQL proxy. A 6144-bit key takes seconds to find, so it is searched for on
// a background thread as soon as the proxy starts; each session then gets its own certificate,
// made fresh and signed with this key, which costs one signature.
#include <openssl/ssl.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/error.h"

namespace ombrix::sidecars::mysql {

class ServerKey {
 public:
  struct Material {
    std::shared_ptr<EVP_PKEY> privateKey;
    std::string publicKeyPem;  // for the public-key exchange of caching_sha2_password
    // Gives every TLS handshake a certificate of its own.
    std::shared_ptr<SSL_CTX> tls;
  };

  // Starts the search.
  ServerKey();
  // Stops the search and waits for it.
  ~ServerKey();
  ServerKey(const ServerKey&) = delete;
  ServerKey& operator=(const ServerKey&) = delete;

  // The key, once found; waits for it, polling `cancelled`. Fails when the search failed or was
  // stopped.
  Result<std::shared_ptr<const Material>> Wait(const std::function<bool()>& cancelled = {});
  bool Ready();
  // Ends the search; waiting sessions are released with an error.
  void Stop();

 private:
  void search(std::stop_token stop, int bits);

  std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<const Material> material_;
  std::optional<Error> failure_;
  std::jthread thread_;
};

// Tests use small keys to stay fast; applies to keys searched for from now on.
void SetServerKeyBits(int bits);

}  // namespace ombrix::sidecars::mysql
