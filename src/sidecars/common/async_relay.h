#pragma once
// Byte copying between two streams on one loop, for sessions that no longer look at what passes.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>

#include "core/error.h"
#include "sidecars/common/async_stream.h"

namespace ombrix::sidecars {

// Copies from -> to until end of stream or an error; then tells `to` no more data follows.
asio::awaitable<Status> pump(AsyncStream& from, AsyncStream& to);
// Both directions at once; one failing closes both. Returns when both have ended (the first result).
asio::awaitable<Status> relayBoth(AsyncStream& a, AsyncStream& b);

}  // namespace ombrix::sidecars
