#include "sidecars/mysql/certificate_stock.h"

#include <sched.h>

namespace ombrix::sidecars::mysql {

CertificateStock::CertificateStock(std::shared_ptr<EVP_PKEY> key, std::size_t size)
    : key_(std::move(key)), size_(size), thread_([this](std::stop_token stop) { fill(stop); }) {}

CertificateStock::~CertificateStock() { Stop(); }

void CertificateStock::Stop() {
  thread_.request_stop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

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
  auto cert = SelfSignedCertFor(key_);
  if (!cert) return fail(cert.error());
  return std::move(cert->tls);
}

void CertificateStock::fill(std::stop_token stop) {
  // Only spare CPU: sessions that sign their own in a burst come first.
  sched_param none{};
  (void)sched_setscheduler(0, SCHED_IDLE, &none);
  std::unique_lock lock(mu_);
  for (;;) {
    if (!room_.wait(lock, stop, [&] { return ready_.size() < size_; })) return;
    lock.unlock();
    auto cert = SelfSignedCertFor(key_);
    lock.lock();
    // Should signing fail, sessions sign their own and report why.
    if (!cert) return;
    ready_.push_back(std::move(cert->tls));
  }
}

}  // namespace ombrix::sidecars::mysql
