#include "sidecars/common/event_loops.h"

#include <openssl/ssl.h>
#include <sched.h>

#include <algorithm>
#include <system_error>

#include "core/log.h"

namespace ombrix::sidecars {
namespace {

// More loops than cores only adds wake-ups; a few are plenty for local clients.
constexpr std::size_t kMaxLoops = 8;
constexpr std::chrono::milliseconds kLogHold{5};
// Sessions a loop takes before the next loop gets any: a connection pool of a few, or a
// benchmark's handful of clients, relays on one thread, and a loop never serves a lone session
// while another serves many (each message of a lone session costs its thread a wake-up).
constexpr std::size_t kTogether = 8;

// The cores this process may run on (taskset, a container's cpuset), not all the machine has.
std::size_t usableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

}  // namespace

EventLoops& EventLoops::Shared() {
  // OpenSSL first: its exit clean-up then runs after the loops have ended, so the per-thread
  // state their sessions made is freed with each thread rather than left behind.
  static const bool tlsReady = OPENSSL_init_ssl(0, nullptr) == 1;
  (void)tlsReady;
  static EventLoops loops(std::clamp<std::size_t>(usableCores(), 1, kMaxLoops));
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
          // A wait under way writes these too: setting the timer again would cancel it, and
          // the cancelled wait would write at once, every turn of a busy loop.
          if (l->logTimerSet) return;
          l->logTimerSet = true;
          l->logTimer.expires_after(kLogHold);
          l->logTimer.async_wait([l](const boost::system::error_code&) {
            l->logTimerSet = false;
            log::writeHeld();
          });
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

EventLoops::Place EventLoops::Take() {
  // Racing accepts may both see room; the count is a guide, not a limit.
  // The first loop with room, or else the one with the fewest.
  Loop* pick = loops_.front().get();
  for (auto& loop : loops_) {
    std::size_t n = loop->sessions.load(std::memory_order_relaxed);
    if (n < kTogether || n < pick->sessions.load(std::memory_order_relaxed)) pick = loop.get();
    if (n < kTogether) break;
  }
  pick->sessions.fetch_add(1, std::memory_order_relaxed);
  return Place(&pick->context, &pick->sessions);
}

EventLoops::Place& EventLoops::Place::operator=(Place&& o) noexcept {
  if (this != &o) {
    Leave();
    loop_ = std::exchange(o.loop_, nullptr);
    count_ = std::exchange(o.count_, nullptr);
  }
  return *this;
}

void EventLoops::Place::Leave() {
  if (count_) count_->fetch_sub(1, std::memory_order_relaxed);
  count_ = nullptr;
}

}  // namespace ombrix::sidecars
