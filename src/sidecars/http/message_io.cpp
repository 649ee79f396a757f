/*
 * Reads HTTP messages from a stream and relays their bodies into a StreamWriter. Both readHeader
 * and relayBody advance through parseSome, which uses up buffered bytes before it reads the
 * stream. One buffer must therefore serve the calls for a connection in turn, since it can still
 * hold bytes beyond the part just parsed. Body bytes go from there through the thread's piece
 * buffer into the writer's pending bytes, framed by MessageWriter.
 */
#include "sidecars/http/message_io.h"

#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <memory>

namespace ombrix::sidecars::http {
namespace {

using boost::system::error_code;

constexpr std::size_t kMinRead = 4 * 1024;
constexpr std::size_t kMaxRead = 64 * 1024;
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kKeepAtMost = 64 * 1024;

// One per loop thread: a piece is parsed into it and copied out before the coroutine waits again.
char* pieceBuffer() {
  // The array is left uninitialised, which spares zeroing 64 KiB; only the bytes the parser wrote
  // are read back.
  thread_local auto buf = std::make_unique_for_overwrite<char[]>(kPiece);
  return buf.get();
}

// One step of parsing, as Beast's read_some: the head, or one piece of the body. Whatever was
// parsed from the buffer ends a body step before the next wait, so no piece is left half made
// in the shared piece buffer. flushFirst, when given, is flushed before any wait for input.
template <bool isRequest>
asio::awaitable<ReadResult> parseSome(AsyncStream& in, beast::flat_buffer& buffer, bhttp::basic_parser<isRequest>& p,
                                      Progress* progress, StreamWriter* flushFirst, bool* writeFailed) {
  ReadResult r;
  for (;;) {
    if (buffer.size() > 0) {
      // Taken before put, which may itself complete the head.
      const bool inBody = p.is_header_done();
      auto used = p.put(buffer.data(), r.ec);
      buffer.consume(used);
      // need_buffer means the piece buffer is full, and need_more after using body bytes means
      // there is a piece to hand over; both count as success. In the head, or with nothing used,
      // need_more goes on to read.
      if (r.ec == bhttp::error::need_buffer || (r.ec == bhttp::error::need_more && inBody && used > 0)) r.ec = {};
      if (r.ec != bhttp::error::need_more) co_return r;
      r.ec = {};
    }
    // Pending bytes may be below the size that triggers a send, and the peer would not see them
    // while this side waits for input.
    if (flushFirst && !flushFirst->Pending().empty()) {
      if (auto st = co_await flushFirst->Flush(); !st) {
        *writeFailed = true;
        r.failure = st.error();
        co_return r;
      }
    }
    // Reads into the spare capacity within limits: none spare still asks for 4 KiB, 100 KiB spare
    // asks for 64 KiB.
    auto space = buffer.prepare(std::clamp(buffer.capacity() - buffer.size(), kMinRead, kMaxRead));
    auto n = co_await in.ReadSome(static_cast<char*>(space.data()), space.size());
    if (n) buffer.commit(*n);
    if (!n) {
      r.failure = n.error();
      co_return r;
    }
    if (*n == 0) {
      // A close before the parser got anything is a plain end between messages. Later, put_eof
      // decides: it completes a body that runs until close, and reports a message cut short as an
      // error.
      if (!p.got_some()) r.ec = bhttp::error::end_of_stream;
      else p.put_eof(r.ec);
      co_return r;
    }
    if (progress) *progress = std::chrono::steady_clock::now();
  }
}

}  // namespace

template <bool isRequest>
asio::awaitable<ReadResult> readHeader(AsyncStream& in, beast::flat_buffer& buffer, bhttp::basic_parser<isRequest>& p,
                                       Progress* progress) {
  while (!p.is_header_done()) {
    auto r = co_await parseSome(in, buffer, p, progress, nullptr, nullptr);
    if (!r) co_return r;
  }
  co_return ReadResult{};
}

template <bool isRequest>
asio::awaitable<Relayed> relayBody(AsyncStream& in, beast::flat_buffer& buffer,
                                   bhttp::parser<isRequest, bhttp::buffer_body>& p, StreamWriter& out, MessageWriter& w,
                                   Progress* progress) {
  for (;;) {
    std::string_view piece;
    bool more = false;
    // A message already complete, such as one without a body, skips parsing and still gets its
    // head and an empty last piece.
    if (!p.is_done()) {
      auto& body = p.get().body();
      char* room = pieceBuffer();
      body.data = room;
      body.size = kPiece;
      bool writeFailed = false;
      auto r = co_await parseSome(in, buffer, p, progress, &out, &writeFailed);
      if (!r) co_return Relayed{writeFailed ? Side::Write : Side::Read, r.error()};
      // The parser lowers body.size by what it stored: with 64536 of 65536 left, the piece is 1000
      // bytes.
      piece = std::string_view(room, kPiece - body.size);
      more = !p.is_done();
      if (piece.empty() && more) continue;  // nothing to frame yet
    }
    w.Head(p.get(), out.Pending());
    w.Piece(piece, more, out.Pending());
    // The end of the message forces a send; earlier pieces may gather until enough is pending or
    // parseSome has to wait.
    if (auto st = co_await out.Commit(w.Done()); !st) co_return Relayed{Side::Write, st.error()};
    if (progress) *progress = std::chrono::steady_clock::now();
    if (w.Done()) co_return Relayed{};
  }
}

void trimBuffer(beast::flat_buffer& buffer) {
  // Only an empty buffer is released, so no unparsed bytes are moved, and a large body's memory
  // isn't kept afterwards.
  if (buffer.size() == 0 && buffer.capacity() > kKeepAtMost) buffer.shrink_to_fit();
}

// The templates are defined in this source file, so other files can link only to the request and
// response forms instantiated here.
template asio::awaitable<ReadResult> readHeader(AsyncStream&, beast::flat_buffer&, bhttp::basic_parser<true>&, Progress*);
template asio::awaitable<ReadResult> readHeader(AsyncStream&, beast::flat_buffer&, bhttp::basic_parser<false>&, Progress*);
template asio::awaitable<Relayed> relayBody(AsyncStream&, beast::flat_buffer&, bhttp::parser<true, bhttp::buffer_body>&,
                                            StreamWriter&, MessageWriter&, Progress*);
template asio::awaitable<Relayed> relayBody(AsyncStream&, beast::flat_buffer&, bhttp::parser<false, bhttp::buffer_body>&,
                                            StreamWriter&, MessageWriter&, Progress*);

}  // namespace ombrix::sidecars::http
