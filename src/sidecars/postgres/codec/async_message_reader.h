#pragma once
// Framing over a connection on an event loop: messages are decoded in place from the
// connection's read buffer, each one a view that stays valid until the next read.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string_view>

#include "core/error.h"
#include "sidecars/common/async_stream.h"
#include "sidecars/common/read_buffer.h"
#include "sidecars/postgres/codec/limits.h"

namespace ombrix::sidecars::postgres::codec {

struct RawView {
  char type = 0;
  std::string_view body;
};

class AsyncMessageReader {
 public:
  AsyncMessageReader(AsyncStream& conn, Limits limits) : conn_(conn), limits_(limits) {}

  // Texts as MessageReader's: "EOF" exactly between two messages, bounded lengths.
  asio::awaitable<Result<RawView>> Next();
  // A first message: the body after its length word.
  asio::awaitable<Result<std::string_view>> NextUntyped();
  // One bare byte (the answer to an encryption request).
  asio::awaitable<Result<char>> NextByte();
  // A whole message is already buffered, so the next read will not wait.
  bool HasBufferedMessage() const;

 private:
  asio::awaitable<Status> fill(std::size_t need);

  AsyncStream& conn_;
  Limits limits_;
  ReadBuffer buf_;
  std::size_t lent_ = 0;  // the bytes of the view handed out last, consumed at the next read
};

}  // namespace ombrix::sidecars::postgres::codec
