#pragma once
// Whole wire messages from a connection on an event loop, decoded in place from the
// connection's read buffer: each is a view that stays valid until the next read. A large
// message can be taken in pieces as it arrives, so it is passed on before its end is in.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>

#include <cstddef>

#include "core/error.h"
#include "sidecars/common/async_stream.h"
#include "sidecars/common/read_buffer.h"
#include "sidecars/mongodb/codec/bytes.h"
#include "sidecars/mongodb/codec/frame.h"

namespace ombrix::sidecars::mongodb::codec {

namespace asio = boost::asio;

struct Piece {
  ByteView bytes;  // not handed out before
  bool last = false;
  ByteView whole;  // the whole message, with the last piece
};

class AsyncMessageReader {
 public:
  explicit AsyncMessageReader(AsyncStream& conn, std::size_t maxMessageLength = kMaxMessageLength)
      : conn_(conn), maxMessageLength_(maxMessageLength) {}

  // The next whole message. "EOF" exactly between two messages, "unexpected EOF" inside one,
  // and the length checks' texts before anything of the rest is read.
  asio::awaitable<Result<ByteView>> Next();
  // The next bytes of the message under way: at least `chunk` of them, or the rest of it.
  asio::awaitable<Result<Piece>> NextPiece(std::size_t chunk);
  // A whole message is already buffered, so the next read will not wait.
  bool HasBufferedMessage() const;

 private:
  ByteView buffered() const;

  AsyncStream& conn_;
  std::size_t maxMessageLength_;
  ReadBuffer buf_;
  std::size_t lent_ = 0;     // the last whole message handed out, consumed at the next read
  std::size_t length_ = 0;   // of the message under way; 0 between messages
  std::size_t handedOut_ = 0;  // of its bytes, as pieces
};

}  // namespace ombrix::sidecars::mongodb::codec
