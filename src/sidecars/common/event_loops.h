#pragma once
// The process's event loops: one io_context per core, each run by its own thread, shared by
// every proxy. A session placed on a loop stays on that loop's one thread, so it needs no locks.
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

  // The loops in turn: accepted connections are spread round robin. Only when Size() > 0.
  asio::io_context& Next();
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
    std::thread thread;
  };
  std::vector<std::unique_ptr<Loop>> loops_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace ombrix::sidecars
