#include "sidecars/mysql/certificate_stock.h"

#include <sys/resource.h>
#include <unistd.h>

namespace ombrix::sidecars::mysql {

CertificateStock::CertificateStock(std::shared_ptr<EVP_PKEY> key, std::size_t size)
    : key_(std::move(key)), size_(size), thread_([this](std::stop_token stop) { fill(stop); }) {}

// Joins the thread, which ends within one signature.
CertificateStock::~CertificateStock() = default;

void CertificateStock::Stop() { thread_.request_stop(); }

std::size_t CertificateStock::Ready() {
  std::lock_guard lock(mu_);
  return ready_.size();
}

Result<TlsCertificate> CertificateStock::Take() {
  {
    std::lock_guard lock(mu_);
    if (!ready_.empty()) {
      auto cert = std::move(ready_.front());
      ready_.pop_front();
      room_.notify_one();
      return cert;
    }
  }
  return sign();
}

Result<TlsCertificate> CertificateStock::sign() const {
  auto cert = SelfSignedCertFor(key_);
  if (!cert) return fail(cert.error());
  return std::move(cert->tls);
}

void CertificateStock::fill(std::stop_token stop) {
  // Spare CPU only: sessions that sign their own in a burst come first. The lowest nice value
  // rather than the idle class, so that on a busy machine the last signature still ends soon.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
  std::unique_lock lock(mu_);
  for (;;) {
    room_.wait(lock, stop, [&] { return ready_.size() < size_; });
    if (stop.stop_requested()) return;
    lock.unlock();
    auto cert = sign();
    lock.lock();
    // Should signing fail, sessions sign their own and report why.
    if (!cert) return;
    ready_.push_back(std::move(*cert));
  }
}

}  // namespace ombrix::sidecars::mysql
