/*
 * Each message read drops the bytes lent out by the previous read, waits for the header, checks
 * the length against its limit and then waits for the body. The result points into buf_, and lent_
 * keeps its full size for the next read.
 */
#include "sidecars/postgres/codec/async_message_reader.h"

#include "sidecars/postgres/codec/message_io.h"

namespace ombrix::sidecars::postgres::codec {

asio::awaitable<Status> AsyncMessageReader::fill(std::size_t need) {
  // Zeroes lent_ in the same step, so a failed Fill cannot lead to the same bytes being consumed
  // twice.
  buf_.Consume(std::exchange(lent_, 0));
  co_return co_await buf_.Fill(conn_, need);
}

asio::awaitable<Result<RawView>> AsyncMessageReader::Next() {
  if (auto st = co_await fill(5); !st) co_return fail(st.error());
  const char* head = buf_.Data().data();
  char type = head[0];
  auto size = bodySize(lengthWord(head + 1), limits_.maxMessage);
  if (!size) co_return fail(size.error());
  // The header is still in the buffer and counts too: a 7-byte body needs 12 bytes.
  if (auto st = co_await buf_.Fill(conn_, 5 + *size); !st) co_return fail(st.error());
  lent_ = 5 + *size;
  co_return RawView{type, buf_.Data().substr(5, *size)};
}

asio::awaitable<Result<std::string_view>> AsyncMessageReader::NextUntyped() {
  if (auto st = co_await fill(4); !st) co_return fail(st.error());
  auto size = startupBodySize(lengthWord(buf_.Data().data()), limits_.maxStartupMessage);
  if (!size) co_return fail(size.error());
  if (auto st = co_await buf_.Fill(conn_, 4 + *size); !st) co_return fail(st.error());
  lent_ = 4 + *size;
  co_return buf_.Data().substr(4, *size);
}

asio::awaitable<Result<char>> AsyncMessageReader::NextByte() {
  if (auto st = co_await fill(1); !st) co_return fail(st.error());
  lent_ = 1;
  co_return buf_.Data()[0];
}

// Skips the message still lent out, which would otherwise be taken for the next one.
bool AsyncMessageReader::HasBufferedMessage() const { return startsWithWholeMessage(buf_.Data().substr(lent_)); }

}  // namespace ombrix::sidecars::postgres::codec
