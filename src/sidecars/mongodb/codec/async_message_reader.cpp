/*
 * Cuts a byte stream into messages inside one buffer, without copying them. While length_ is 0, a
 * call drops the message lent before and reads the next length word; otherwise it carries on from
 * handedOut_. Next loops over the same pieces, so both share that state.
 */
#include "sidecars/mongodb/codec/async_message_reader.h"

#include <algorithm>

namespace ombrix::sidecars::mongodb::codec {

ByteView AsyncMessageReader::buffered() const {
  auto data = buf_.Data();
  return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

asio::awaitable<Result<ByteView>> AsyncMessageReader::Next() {
  for (;;) {
    auto piece = co_await NextPiece(maxMessageLength_);
    if (!piece) co_return fail(piece.error());
    if (piece->last) co_return piece->whole;
  }
}

asio::awaitable<Result<Piece>> AsyncMessageReader::NextPiece(std::size_t chunk) {
  if (length_ == 0) {
    buf_.Consume(std::exchange(lent_, 0));
    if (auto st = co_await buf_.Fill(conn_, kLengthWordSize); !st) co_return fail(st.error());
    auto length = messageLength(buffered().data(), maxMessageLength_);
    if (!length) co_return fail(length.error());
    length_ = *length;
    handedOut_ = 0;
  }
  // With length_ 100, handedOut_ 30 and chunk 50 this waits for 80 bytes. A chunk of 0 counts as
  // 1, so a piece always moves forward.
  std::size_t need = std::min(length_, handedOut_ + std::max<std::size_t>(chunk, 1));
  if (auto st = co_await buf_.Fill(conn_, need); !st)
    co_return fail(st.error().text() == "EOF" ? Error("unexpected EOF") : st.error());
  ByteView in = buffered();
  Piece piece;
  if (in.size() < length_) {
    piece.bytes = in.subspan(handedOut_);
    handedOut_ = in.size();
    co_return piece;
  }
  piece.bytes = in.subspan(handedOut_, length_ - handedOut_);
  piece.last = true;
  piece.whole = in.first(length_);
  // The message stays in the buffer because piece.whole points into it.
  lent_ = std::exchange(length_, 0);
  co_return piece;
}

bool AsyncMessageReader::HasBufferedMessage() const {
  return length_ == 0 && startsWithWholeMessage(buffered().subspan(lent_), maxMessageLength_);
}

}  // namespace ombrix::sidecars::mongodb::codec
