#pragma once
// Framed packets over a stream through buffers reused for the whole session: a read takes what
// the socket has, and writes pile up until Flush, so one reply leaves in one send.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "sidecars/common/stream.h"

namespace ombrix::sidecars::mysql {

class PacketBuffer {
 public:
  static constexpr std::size_t kMaxFrame = 0xffffff;

  explicit PacketBuffer(std::shared_ptr<Stream> stream);

  // Flushed whenever this buffer must read: what was relayed so far reaches its reader before
  // the next bytes are waited for.
  void FlushBeforeReading(PacketBuffer* other) { flushFirst_ = other; }

  struct Frame {
    std::size_t length = 0;
    std::uint8_t seq = 0;
  };
  Result<Frame> ReadHeader();
  // The next n payload bytes, left in the buffer (n at most the buffer's capacity).
  Result<std::string_view> Peek(std::size_t n);
  Status ReadPayload(std::size_t n, std::string& out);  // appended to out
  Status Skip(std::size_t n);
  // Moves n payload bytes to the other buffer's output as they arrive.
  Status CopyTo(std::size_t n, PacketBuffer& to);

  void WriteHeader(std::size_t length, std::uint8_t seq);
  // One payload, split into frames as needed; seq is advanced past them.
  void WritePacket(std::string_view payload, std::uint8_t& seq);
  Status Flush();

  Stream& stream() { return *stream_; }

 private:
  Status fill(std::size_t n);
  std::string_view buffered() const { return {in_.get() + begin_, end_ - begin_}; }
  void append(std::string_view bytes);

  std::shared_ptr<Stream> stream_;
  std::unique_ptr<char[]> in_;  // not zeroed: only bytes read are ever looked at
  std::size_t begin_ = 0, end_ = 0;
  std::string out_;
  Status outFailure_;  // a flush forced by a full output buffer failed
  PacketBuffer* flushFirst_ = nullptr;
};

}  // namespace ombrix::sidecars::mysql
