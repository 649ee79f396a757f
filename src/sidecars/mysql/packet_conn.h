#pragma once
// Packet framing over a stream on an event loop: 3-byte length, sequence id, payloads over 16 MiB
// split. Reads take what the socket has into a buffer kept for the session and packets are
// decoded from it; writes pile up until Flush, so one reply leaves in one send.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "sidecars/common/async_stream.h"
#include "sidecars/common/read_buffer.h"
#include "sidecars/common/stream_writer.h"

namespace ombrix::sidecars::mysql {

class PacketConn {
 public:
  static constexpr std::size_t kMaxFrame = 0xffffff;
  enum class Failure { None, Io, OutOfOrder, TooLarge };

  explicit PacketConn(std::shared_ptr<AsyncStream> stream, std::size_t readCapacity = ReadBuffer::kDefaultCapacity);

  // One payload, joined across frames. Checks the sequence id and the size limit.
  asio::awaitable<Result<std::string>> ReadPacket();
  // The same with nothing read beyond the packet: a client's SSL request is followed at once by
  // its TLS handshake, which must stay on the socket for the TLS layer.
  asio::awaitable<Result<std::string>> ReadPacketAlone();
  // What made the last read fail.
  Failure lastFailure() const { return failure_; }

  // Gathered until Flush; the status is that of the last flush.
  Status WritePacket(std::string_view payload) { return WritePacket(payload, seq_); }
  asio::awaitable<Status> Flush();

  void ResetSequence() { seq_ = 0; }
  std::uint8_t sequence() const { return seq_; }
  void SetMaxPayload(std::size_t n) { maxPayload_ = n; }
  AsyncStream& stream() { return *stream_; }
  const std::shared_ptr<AsyncStream>& streamPtr() const { return stream_; }

  // Frame by frame, for packets passed on as they come (sequence ids are the caller's).
  struct Frame {
    std::size_t length = 0;
    std::uint8_t seq = 0;
  };
  // Flushed whenever this connection must wait for bytes: what was relayed so far reaches its
  // reader before the next bytes are waited for.
  void FlushBeforeReading(PacketConn* other) { flushFirst_ = other; }
  asio::awaitable<Result<Frame>> ReadHeader();
  // The next n payload bytes, left in the buffer.
  asio::awaitable<Result<std::string_view>> Peek(std::size_t n);
  asio::awaitable<Status> ReadPayload(std::size_t n, std::string& out);  // appended to out
  asio::awaitable<Status> Skip(std::size_t n);
  // Moves n payload bytes to the other connection's output as they arrive.
  asio::awaitable<Status> CopyTo(std::size_t n, PacketConn& to);

  // A whole packet already read, not the first frame of a split one: taken with no wait (a
  // result's rows mostly come many to a read). The payload stays valid until DropWhole.
  struct Whole {
    Frame frame;
    std::string_view payload;
  };
  std::optional<Whole> PeekWhole() const;
  void DropWhole(const Whole& w) { in_.Consume(4 + w.frame.length); }
  // So much is gathered that it should be flushed now rather than at the end of the reply.
  bool ShouldFlush() const { return out_.WouldSend(false); }
  // The status of the last flush.
  const Status& Written() const { return written_; }

  void WriteHeader(std::size_t length, std::uint8_t seq);
  // One payload, split into frames as needed; seq is advanced past them.
  Status WritePacket(std::string_view payload, std::uint8_t& seq);

 private:
  asio::awaitable<Status> fill(std::size_t n);
  Status checkFrame(std::size_t length, std::uint8_t seq, std::size_t sofar);

  std::shared_ptr<AsyncStream> stream_;
  ReadBuffer in_;
  StreamWriter out_;
  Status written_;  // the last flush
  PacketConn* flushFirst_ = nullptr;
  std::uint8_t seq_ = 0;
  std::size_t maxPayload_ = 64u << 20;
  Failure failure_ = Failure::None;
};

}  // namespace ombrix::sidecars::mysql
