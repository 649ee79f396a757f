/*
 * Frames MySQL packets in coroutines over one AsyncStream, with input passing through in_ and
 * output gathering in out_. ReadPacket and ReadPacketAlone join frames and check them against seq_
 * and maxPayload_, while the frame-level calls leave sequence ids to the caller. At that level a
 * ReadHeader must be followed by taking exactly its length in payload bytes before the next one.
 * The status of the last flush stays in written_.
 */
#include "sidecars/mysql/packet_conn.h"

#include <algorithm>

namespace ombrix::sidecars::mysql {
namespace {

std::size_t lengthOf(const char* h) {
  auto u = reinterpret_cast<const unsigned char*>(h);
  return static_cast<std::size_t>(u[0] | (u[1] << 8) | (u[2] << 16));
}

}  // namespace

PacketConn::PacketConn(std::shared_ptr<AsyncStream> stream, std::size_t readCapacity)
    : stream_(std::move(stream)), in_(readCapacity), out_(*stream_) {}

asio::awaitable<Status> PacketConn::fill(std::size_t n) {
  if (in_.Size() >= n) co_return Status{};
  if (flushFirst_)
    if (auto st = co_await flushFirst_->Flush(); !st) co_return st;
  co_return co_await in_.Fill(*stream_, n);
}

// Runs before any of the frame's payload is read, and sofar makes the limit apply to the joined
// payload. seq_ moves on before the size check, so an error sent after an oversized frame carries
// the id that the client expects next. It is one byte and wraps from 255 to 0.
Status PacketConn::checkFrame(std::size_t length, std::uint8_t seq, std::size_t sofar) {
  if (seq != seq_) {
    failure_ = Failure::OutOfOrder;
    return fail("packets out of order: got " + std::to_string(seq) + ", want " + std::to_string(seq_));
  }
  ++seq_;
  if (sofar + length > maxPayload_) {
    failure_ = Failure::TooLarge;
    return fail("packet of " + std::to_string(sofar + length) + " bytes is over the limit");
  }
  return {};
}

asio::awaitable<Result<std::string>> PacketConn::ReadPacket() {
  std::string payload;
  for (;;) {
    auto f = co_await ReadHeader();
    // Only stream failures are marked here; checkFrame sets its own reason.
    if (!f) {
      failure_ = Failure::Io;
      co_return fail(f.error());
    }
    if (auto st = checkFrame(f->length, f->seq, payload.size()); !st) co_return fail(st.error());
    if (auto st = co_await ReadPayload(f->length, payload); !st) {
      failure_ = Failure::Io;
      co_return fail(st.error());
    }
    if (f->length < kMaxFrame) break;
  }
  failure_ = Failure::None;
  co_return payload;
}

asio::awaitable<Result<std::string>> PacketConn::ReadPacketAlone() {
  // Bytes already buffered come before those on the socket, so reading the socket directly would
  // skip them.
  if (in_.Size() > 0) co_return co_await ReadPacket();
  std::string payload;
  for (;;) {
    char hdr[4];
    if (auto st = co_await stream_->ReadFull(hdr, 4); !st) {
      failure_ = Failure::Io;
      co_return fail(st.error());
    }
    std::size_t len = lengthOf(hdr);
    if (auto st = checkFrame(len, static_cast<std::uint8_t>(hdr[3]), payload.size()); !st) co_return fail(st.error());
    std::size_t at = payload.size();
    // Grows by no more than the limit allows, as checkFrame has just passed this length.
    payload.resize(at + len);
    if (auto st = co_await stream_->ReadFull(payload.data() + at, len); !st) {
      failure_ = Failure::Io;
      co_return fail(st.error());
    }
    if (len < kMaxFrame) break;
  }
  failure_ = Failure::None;
  co_return payload;
}

asio::awaitable<Result<PacketConn::Frame>> PacketConn::ReadHeader() {
  if (auto st = co_await fill(4); !st) co_return fail(st.error());
  const char* h = in_.Data().data();
  Frame f{lengthOf(h), static_cast<std::uint8_t>(h[3])};
  in_.Consume(4);
  co_return f;
}

asio::awaitable<Result<std::string_view>> PacketConn::Peek(std::size_t n) {
  if (auto st = co_await fill(n); !st) co_return fail(st.error());
  co_return in_.Data().substr(0, n);
}

asio::awaitable<Status> PacketConn::ReadPayload(std::size_t n, std::string& out) {
  while (n) {
    if (auto st = co_await fill(1); !st) co_return st;
    std::size_t take = std::min(n, in_.Size());
    out.append(in_.Data().substr(0, take));
    in_.Consume(take);
    n -= take;
  }
  co_return Status{};
}

asio::awaitable<Status> PacketConn::Skip(std::size_t n) {
  while (n) {
    if (auto st = co_await fill(1); !st) co_return st;
    std::size_t take = std::min(n, in_.Size());
    in_.Consume(take);
    n -= take;
  }
  co_return Status{};
}

asio::awaitable<Status> PacketConn::CopyTo(std::size_t n, PacketConn& to) {
  while (n) {
    if (auto st = co_await fill(1); !st) co_return st;
    std::size_t take = std::min(n, in_.Size());
    // Goes into the other side's output with no header; the caller writes that with WriteHeader.
    to.out_.Pending().append(in_.Data().substr(0, take));
    in_.Consume(take);
    n -= take;
    // A large reply goes out as it comes rather than piling up whole.
    if (auto st = co_await to.out_.Commit(false); !st) {
      // Kept on the side whose send failed, where Written() shows it.
      to.written_ = st;
      co_return st;
    }
  }
  co_return to.written_;
}

std::optional<PacketConn::Whole> PacketConn::PeekWhole() const {
  std::string_view data = in_.Data();
  if (data.size() < 4) return std::nullopt;
  Frame f{lengthOf(data.data()), static_cast<std::uint8_t>(data[3])};
  // A frame of the maximum size has another after it, so it is no whole packet. Otherwise header
  // and payload must both be buffered: a length of 10 needs 14 bytes.
  if (f.length == kMaxFrame || data.size() - 4 < f.length) return std::nullopt;
  return Whole{f, data.substr(4, f.length)};
}

void PacketConn::WriteHeader(std::size_t length, std::uint8_t seq) {
  char h[4] = {static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
               static_cast<char>((length >> 16) & 0xff), static_cast<char>(seq)};
  out_.Pending().append(h, 4);
}

// A payload of 16777220 bytes leaves as frames of 16777215 and 5 bytes, and seq grows by 2.
Status PacketConn::WritePacket(std::string_view payload, std::uint8_t& seq) {
  for (;;) {
    std::size_t len = std::min(payload.size(), kMaxFrame);
    WriteHeader(len, seq++);
    out_.Pending().append(payload.substr(0, len));
    payload.remove_prefix(len);
    // A frame of exactly the maximum size is followed by one more, possibly empty.
    if (len < kMaxFrame) break;
  }
  return written_;
}

asio::awaitable<Status> PacketConn::Flush() {
  // With nothing to send, an earlier failure is still reported.
  if (out_.Pending().empty()) co_return written_;
  written_ = co_await out_.Flush();
  co_return written_;
}

}  // namespace ombrix::sidecars::mysql
