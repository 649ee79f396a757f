/*
 * Starts two coroutines on the caller's executor and suspends until both have ended, using a
 * shared counter and a timer as the wake-up signal. Each completion records its result, calls
 * onEnd and then wakes the waiter.
 */
#include "sidecars/common/both_ways.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>

namespace ombrix::sidecars {
namespace {

// Turns an exception that escaped a coroutine into a failed Status, so that it is reported like an
// ordinary result.
Status resultOf(std::exception_ptr e, Status st) {
  if (!e) return st;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return fail(x.what());
  } catch (...) {
    return fail("unknown exception");
  }
}

}  // namespace

asio::awaitable<Status> bothWays(asio::awaitable<Status> one, asio::awaitable<Status> other,
                                 std::function<void(const Status&)> onEnd) {
  auto executor = co_await asio::this_coro::executor;
  struct Shared {
    std::optional<Status> first;
    int running = 2;
    asio::steady_timer ended;  // never expires: cancelled as each one ends
    explicit Shared(const asio::any_io_executor& e) : ended(e) { ended.expires_at(asio::steady_timer::time_point::max()); }
  };
  auto shared = std::make_shared<Shared>(executor);
  auto finish = [shared, onEnd](std::exception_ptr e, Status st) {
    st = resultOf(e, std::move(st));
    // The first to end wins even if it succeeded; a later failure reaches onEnd only.
    if (!shared->first) shared->first = st;
    --shared->running;
    onEnd(st);
    shared->ended.cancel();
  };
  asio::co_spawn(executor, std::move(one), finish);
  asio::co_spawn(executor, std::move(other), finish);
  // Cancelling the timer completes the wait with an error, which goes to ec instead of being
  // thrown. The first wake-up finds running at 1 and waits again.
  boost::system::error_code ec;
  while (shared->running > 0) co_await shared->ended.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return *shared->first;
}

}  // namespace ombrix::sidecars
