#pragma once
// A server-side session run on a loop of the calling thread alone, over a connected socket:
// scripted handlers that block (as the fakes may) hold only that thread, never the proxies'.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>

#include "sidecars/common/async_stream.h"

namespace ombrix::sidecars::mysql::testing {

using OwnLoopSession = std::function<boost::asio::awaitable<void>(std::shared_ptr<AsyncStream>)>;

// Takes the socket; returns when the session has ended.
void runOnOwnLoop(int fd, const OwnLoopSession& session);

}  // namespace ombrix::sidecars::mysql::testing
