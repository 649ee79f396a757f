#pragma once
// Beast's HTTP parser driven over the event loop's streams: reads land in the connection's own
// buffer and are parsed in place, the written message gathers in its writer, so a small message
// leaves in one send. Body pieces pass through one buffer per loop thread.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/error.h"
#include "sidecars/common/async_stream.h"
#include "sidecars/common/stream_writer.h"
#include "sidecars/http/codec/message_writer.h"

namespace ombrix::sidecars::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// Bodies are streamed, so no limit applies. (Boost 1.74 refuses any sized body when the limit
// is switched off with boost::none, hence the largest value instead.)
inline constexpr std::uint64_t kNoBodyLimit = std::numeric_limits<std::uint64_t>::max();

// How a read of a message ended: the parser's verdict (end_of_stream, partial_message, a bad
// message), or the stream's own failure in its words.
struct ReadResult {
  boost::system::error_code ec;
  std::optional<Error> failure;
  explicit operator bool() const { return !ec && !failure; }
  Error error() const { return failure ? *failure : Error(ec.message()); }
};

// Stamped at every read that brought bytes, for limits on silence.
using Progress = std::chrono::steady_clock::time_point;

// Reads until the parser has the message's head.
template <bool isRequest>
asio::awaitable<ReadResult> readHeader(AsyncStream& in, beast::flat_buffer& buffer, bhttp::basic_parser<isRequest>& p,
                                       Progress* progress = nullptr);

// Moves one message body from a parser to the wire in pieces as they arrive, so neither a
// large nor a never-ending body is held whole; the head goes along if it has not gone yet. Bytes
// are sent once nothing more is at hand, so a trickling stream reaches its reader as it comes.
enum class Side { None, Read, Write };
struct Relayed {
  Side failed = Side::None;
  Error error;
  bool ok() const { return failed == Side::None; }
};
template <bool isRequest>
asio::awaitable<Relayed> relayBody(AsyncStream& in, beast::flat_buffer& buffer,
                                   bhttp::parser<isRequest, bhttp::buffer_body>& p, StreamWriter& out,
                                   MessageWriter& w, Progress* progress = nullptr);

// A buffer that held one huge message is given back between messages rather than kept.
void trimBuffer(beast::flat_buffer& buffer);

}  // namespace ombrix::sidecars::http
