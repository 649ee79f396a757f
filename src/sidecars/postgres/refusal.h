#pragma once
// How a client is turned away when its session cannot be set up: its encryption requests are
// refused first (libpq no longer shows an error that answers an SSLRequest), then it gets one
// ErrorResponse as the answer to its startup message.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>

#include <string>

#include "sidecars/common/async_stream.h"
#include "sidecars/common/stream_writer.h"
#include "sidecars/postgres/codec/async_message_reader.h"

namespace ombrix::sidecars::postgres {

// Where the client stands when it is refused.
enum class ClientWaits {
  FirstMessage,       // nothing read yet
  EncryptionAnswer,   // its SSLRequest or GSSEncRequest was read and is unanswered
  StartupAnswer,      // its startup message was read
};

asio::awaitable<void> refuse(AsyncStream& client, codec::AsyncMessageReader& in, StreamWriter& out,
                             std::string message, ClientWaits waits);

}  // namespace ombrix::sidecars::postgres
