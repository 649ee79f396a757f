#pragma once
// The two directions of one session, run together on the session's loop: one coroutine per
// direction instead of a thread per pump.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>

#include <functional>

#include "core/error.h"

namespace ombrix::sidecars {

namespace asio = boost::asio;

// Runs both to their end. onEnd hears each one's result as it ends (closing the streams there
// ends the other one too). Returns the result that came first.
asio::awaitable<Status> bothWays(asio::awaitable<Status> one, asio::awaitable<Status> other,
                                 std::function<void(const Status&)> onEnd);

}  // namespace ombrix::sidecars
