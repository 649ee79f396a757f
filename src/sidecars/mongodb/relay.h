#pragma once
// One direction of an authenticated session: whole messages, checked by the codec and
// written as the bytes that were read.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>

#include "core/error.h"
#include "sidecars/common/stream_writer.h"
#include "sidecars/mongodb/codec/async_message_reader.h"

namespace ombrix::sidecars::mongodb {

// Relays until a read, a check or a write fails, and returns that error ("EOF" when from
// closes between messages). Messages that arrived together leave together. A large message
// is passed on while it arrives, all but its last bytes: the peer never holds a whole
// message that the codec refuses.
asio::awaitable<Status> relayMessages(codec::AsyncMessageReader& from, StreamWriter& to);

}  // namespace ombrix::sidecars::mongodb
