/*
 * Keeps a few self-signed certificates ready and falls back to making one on the caller's thread.
 * Acquire and Release count the users and start or end the refill thread, which sleeps while the
 * queue is full and is woken by Take. Keys are generated outside the lock, so each carries the
 * epoch it was started in and is kept only if that epoch still holds.
 */
#include "sidecars/mysql/cert_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include "core/log.h"

namespace ombrix::sidecars::mysql {

CertPool& CertPool::Instance() {
  static CertPool* pool = new CertPool();  // never destroyed: sessions may outlive static teardown
  return *pool;
}

void CertPool::Acquire() {
  std::lock_guard lock(mu_);
  if (users_++ == 0) thread_ = std::jthread([this](std::stop_token stop) { refill(stop); });
}

void CertPool::Release() {
  // Declared outside the locked block, so the join at return happens without mu_, which refill
  // needs in order to end.
  std::jthread stopping;
  {
    std::lock_guard lock(mu_);
    if (users_ == 0 || --users_ > 0) return;
    stopping = std::move(thread_);
    ready_.clear();
    ++epoch_;
  }
  stopping.request_stop();
  cv_.notify_all();
}

std::size_t CertPool::Ready() {
  std::lock_guard lock(mu_);
  return ready_.size();
}

void CertPool::SetKeyBits(int bits) {
  std::lock_guard lock(mu_);
  bits_ = bits;
  ready_.clear();
  ++epoch_;
  cv_.notify_all();
}

Result<SelfSignedCert> CertPool::Take(std::function<bool()> cancelled) {
  int bits;
  {
    std::lock_guard lock(mu_);
    if (!ready_.empty()) {
      SelfSignedCert c = std::move(ready_.front());
      ready_.pop_front();
      cv_.notify_all();
      return c;
    }
    bits = bits_;
  }
  return GenerateSelfSignedCert(bits, std::move(cancelled));
}

void CertPool::refill(std::stop_token stop) {
  // Background work must not compete with the sessions that are being served.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
  for (;;) {
    int bits;
    std::uint64_t epoch;
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait(lock, stop, [&] { return ready_.size() < kCapacity; })) return;
      bits = bits_;
      epoch = epoch_;
    }
    auto cert = GenerateSelfSignedCert(bits, [&] { return stop.stop_requested(); });
    // A stop can also end the wait above with room left; the cancelled generation then leads here.
    if (stop.stop_requested()) return;
    std::unique_lock lock(mu_);
    if (!cert) {
      log::error("Failed to generate a session certificate ahead", cert.error());
      // The predicate is never true, so this pauses five seconds between failures, or less on a
      // stop.
      cv_.wait_for(lock, stop, std::chrono::seconds(5), [] { return false; });
      continue;
    }
    if (epoch == epoch_ && ready_.size() < kCapacity) ready_.push_back(std::move(*cert));
  }
}

}  // namespace ombrix::sidecars::mysql
