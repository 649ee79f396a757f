#pragma once
// Session certificates made ahead of need, so a greeting goes out at once although a
// 6144-bit key takes seconds to find. Each certificate is handed out once and then forgotten.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/error.h"
#include "sidecars/mysql/self_signed_cert.h"

namespace ombrix::sidecars::mysql {

class CertPool {
 public:
  // Keys kept ready: enough for a client tool that opens a few connections at once, few
  // enough that the spare keys cost little to make on a small machine.
  static constexpr std::size_t kCapacity = 3;

  static CertPool& Instance();

  // The pool fills itself, on one low-priority thread, while it has at least one user (a
  // running MySQL server); the last Release stops the thread and drops what was made.
  void Acquire();
  void Release();

  // A fresh certificate. When none is ready the caller makes its own at once rather than
  // queue behind the background thread; `cancelled` aborts that.
  Result<SelfSignedCert> Take(std::function<bool()> cancelled = {});

  std::size_t Ready();
  // Tests use small keys to stay fast; what is ready is dropped.
  void SetKeyBits(int bits);

 private:
  CertPool() = default;
  void refill(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<SelfSignedCert> ready_;
  int users_ = 0;
  int bits_ = kCertKeyBits;
  std::uint64_t epoch_ = 0;  // bumped whenever what is ready is dropped
  std::jthread thread_;
};

}  // namespace ombrix::sidecars::mysql
