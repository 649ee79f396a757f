#include "sidecars/common/event_loops.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <system_error>

#include "core/log.h"

namespace ombrix::sidecars {
namespace {

// More loops than cores only adds wake-ups; a few are plenty for local clients.
constexpr std::size_t kMaxLoops = 8;
constexpr std::chrono::milliseconds kLogHold{5};

}  // namespace

EventLoops& EventLoops::Shared() {
  // OpenSSL first: its exit clean-up then runs after the loops have ended, so the per-thread
  // state their sessions made is freed with each thread rather than left behind.
  static const bool tlsReady = OPENSSL_init_ssl(0, nullptr) == 1;
  (void)tlsReady;
  static EventLoops loops(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxLoops));
  return loops;
}

EventLoops::EventLoops(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    auto loop = std::make_unique<Loop>();
    try {
      loop->thread = std::thread([l = loop.get()] {
        // A busy proxy logs every message it relays: what a loop logs within 5 ms is
        // written at once, rather than one write (and one system call) per record.
        log::holdOnThisThread([l] {
          l->logTimer.expires_after(kLogHold);
          l->logTimer.async_wait([](const boost::system::error_code&) { log::writeHeld(); });
        });
        l->context.run();
        log::holdOnThisThread(nullptr);
      });
    } catch (const std::system_error& e) {
      // Fewer loops still serve; with none, servers refuse to listen.
      log::error("Failed to start event loop", Error(e.what()));
      break;
    }
    loops_.push_back(std::move(loop));
  }
}

EventLoops::~EventLoops() {
  for (auto& loop : loops_) loop->work.reset();
  for (auto& loop : loops_) loop->context.stop();
  for (auto& loop : loops_)
    if (loop->thread.joinable()) loop->thread.join();
}

asio::io_context& EventLoops::Next() {
  return loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->context;
}

}  // namespace ombrix::sidecars
