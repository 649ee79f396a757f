#pragma once
// Bytes read ahead of their use on one connection: each read takes whatever the socket (or TLS
// layer) has, frames are decoded in place, and the storage stays with the connection, never
// zeroed, for the next message.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <string_view>

#include "core/error.h"
#include "sidecars/common/async_stream.h"

namespace ombrix::sidecars {

class ReadBuffer {
 public:
  static constexpr std::size_t kDefaultCapacity = 16 * 1024;
  explicit ReadBuffer(std::size_t capacity = kDefaultCapacity);

  // The bytes read and not yet consumed.
  std::string_view Data() const { return {buf_.get() + start_, end_ - start_}; }
  std::size_t Size() const { return end_ - start_; }
  void Consume(std::size_t n);

  // Reads until at least `need` bytes are here: "EOF" when the stream ends with none here,
  // "unexpected EOF" with some. Room beyond the usual size grows only as bytes arrive, so a
  // length a peer announces allocates nothing by itself.
  asio::awaitable<Status> Fill(AsyncStream& stream, std::size_t need);

 private:
  void compact();
  void reallocate(std::size_t capacity);

  std::unique_ptr<char[]> buf_;
  std::size_t capacity_;
  std::size_t usual_;
  std::size_t start_ = 0, end_ = 0;
};

}  // namespace ombrix::sidecars
