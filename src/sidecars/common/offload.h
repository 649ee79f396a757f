#pragma once
// Blocking work (name lookups, the secret store, signing) kept off the event loops: it runs on
// a small pool, and the coroutine resumes on its own loop with the result.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <type_traits>

namespace ombrix::sidecars {

namespace asio = boost::asio;

// Two threads, started on first use.
asio::thread_pool& blockingPool();

// GCC 12 destroys a lambda written inside a co_await expression twice: name it first.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> offload(F work) {
  std::optional<std::invoke_result_t<F&>> result;
  // The frame, and with it `result` and `work`, lives until the handler resumes it.
  auto start = [&](auto handler) {
    asio::post(blockingPool(), [&result, &work, handler = std::move(handler)]() mutable {
      result.emplace(work());
      auto home = asio::get_associated_executor(handler);
      asio::dispatch(home, std::move(handler));
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(start, asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace ombrix::sidecars
