#pragma once
// Session certificates made ahead of need. Each costs a signature with the proxy's large key,
// and a connection pool opens its connections all at once; so a few are signed while the
// machine is otherwise idle. Every certificate is still given to one session only.
#include <openssl/evp.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/error.h"
#include "sidecars/mysql/self_signed_cert.h"

namespace ombrix::sidecars::mysql {

// As many connections as a large pool opens at once.
inline constexpr std::size_t kCertificateStock = 20;

class CertificateStock {
 public:
  // Starts filling the stock, at the lowest priority.
  CertificateStock(std::shared_ptr<EVP_PKEY> key, std::size_t size = kCertificateStock);
  ~CertificateStock();
  CertificateStock(const CertificateStock&) = delete;
  CertificateStock& operator=(const CertificateStock&) = delete;

  // A certificate no session had before: from the stock, or signed now when it is empty (blocks).
  Result<TlsCertificate> Take();
  std::size_t Ready();
  // Ends the filling without waiting for it; Take still works.
  void Stop();

 private:
  void fill(std::stop_token stop);
  Result<TlsCertificate> sign() const;

  std::shared_ptr<EVP_PKEY> key_;
  const std::size_t size_;
  std::mutex mu_;
  std::condition_variable_any room_;
  std::deque<TlsCertificate> ready_;
  std::jthread thread_;  // last: it uses the members above
};

}  // namespace ombrix::sidecars::mysql
