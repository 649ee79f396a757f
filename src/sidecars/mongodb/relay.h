#pragma once
// One direction of an authenticated session: whole messages, checked by the codec and
// written as the bytes that were read.
#include <cstddef>

#include "core/error.h"
#include "sidecars/mongodb/conn_stream.h"

namespace ombrix::sidecars::mongodb {

// Relays until a read, a check or a write fails, and returns that error ("EOF" when
// from closes between messages). A large message is passed on while it arrives, all
// but its last bytes: the peer never holds a whole message that the codec refuses.
Status relayMessages(ConnStream& from, codec::Stream& to, std::size_t maxMessageLength);

}  // namespace ombrix::sidecars::mongodb
