/*
 * Runs the request body as a separate coroutine and lets the session wait for its end. Both sides
 * share one State, which the completion handler also holds, so the result can be stored even if
 * the pump is gone. The timer doubles as the signal: cancelling it wakes the waiter, which then
 * looks at done.
 */
#include "sidecars/http/body_pump.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

namespace ombrix::sidecars::http {

void BodyPump::start(asio::awaitable<Relayed> body) {
  state_ = std::make_shared<State>(executor_);
  asio::co_spawn(executor_, std::move(body), [state = state_](std::exception_ptr e, Relayed r) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        // An exception from the body becomes an ordinary result, reported as a failure of the
        // reading side.
        r = Relayed{Side::Read, Error(x.what())};
      }
    }
    state->result = std::move(r);
    state->done = true;
    state->ended.cancel();
  });
}

asio::awaitable<bool> BodyPump::waitUntil(asio::steady_timer::time_point until) {
  auto state = state_;
  // Checked before waiting, since a cancel that came earlier woke nobody and would be missed.
  while (!state->done) {
    state->ended.expires_at(until);
    boost::system::error_code ec;
    co_await state->ended.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // No error means the deadline passed; a cancelled wait sets ec and goes round to check done.
    if (!ec) break;  // the wait is over
  }
  co_return state->done;
}

asio::awaitable<bool> BodyPump::waitFor(std::chrono::milliseconds wait) {
  co_return co_await waitUntil(asio::steady_timer::clock_type::now() + wait);
}

asio::awaitable<void> BodyPump::join() {
  // With no reachable deadline, only the cancel at the body's end finishes this wait.
  if (started()) co_await waitUntil(asio::steady_timer::time_point::max());
}

}  // namespace ombrix::sidecars::http
