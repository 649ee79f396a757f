#pragma once
// The process's event loops: one io_context per core, each run by its own thread, shared by
// every proxy. A session placed on a loop stays on that loop's one thread, so it needs no locks.
//
// Loops fill in order, a few sessions each: one thread serves them on well under a core, and
// every message a second thread would handle costs the machine another wake-up. Once every loop
// has its share, sessions go to the loop with the fewest, so that busy proxies use every core.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace ombrix::sidecars {

namespace asio = boost::asio;

class EventLoops {
 public:
  // Started on first use, stopped at process exit (servers are stopped before that).
  static EventLoops& Shared();

  // A session's place on a loop, counted until it ends (or the Place is dropped).
  class Place {
   public:
    Place() = default;
    Place(Place&& o) noexcept : loop_(std::exchange(o.loop_, nullptr)), count_(std::exchange(o.count_, nullptr)) {}
    Place& operator=(Place&& o) noexcept;
    ~Place() { Leave(); }
    asio::io_context& Loop() const { return *loop_; }
    void Leave();

   private:
    friend class EventLoops;
    Place(asio::io_context* loop, std::atomic<std::size_t>* count) : loop_(loop), count_(count) {}
    asio::io_context* loop_ = nullptr;
    std::atomic<std::size_t>* count_ = nullptr;
  };

  // The loop for a new session. Only when Size() > 0.
  Place Take();
  // The first loop, where accept loops wait: what they accept starts there or on a loop of its own.
  asio::io_context& Home() { return loops_.front()->context; }
  // 0 only when no loop thread could be started.
  std::size_t Size() const { return loops_.size(); }

  explicit EventLoops(std::size_t count);
  ~EventLoops();
  EventLoops(const EventLoops&) = delete;
  EventLoops& operator=(const EventLoops&) = delete;

 private:
  struct Loop {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
    asio::steady_timer logTimer{context};
    bool logTimerSet = false;  // only the loop's thread uses it
    std::thread thread;
    std::atomic<std::size_t> sessions{0};
  };
  std::vector<std::unique_ptr<Loop>> loops_;
};

}  // namespace ombrix::sidecars
