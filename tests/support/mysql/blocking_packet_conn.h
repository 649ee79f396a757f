#pragma once
// Packet framing over a blocking stream, for test clients that speak the protocol by hand:
// 3-byte length, sequence id, payloads over 16 MiB split.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "sidecars/common/stream.h"

namespace ombrix::sidecars::mysql::testing {

class BlockingPacketConn {
 public:
  enum class Failure { None, Io, OutOfOrder, TooLarge };

  explicit BlockingPacketConn(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}

  // One payload, joined across frames. Checks the sequence id and the size limit.
  Result<std::string> ReadPacket();
  // What made the last read fail.
  Failure lastFailure() const { return failure_; }

  // Buffered until Flush (or until enough piles up).
  Status WritePacket(std::string_view payload);
  Status Flush();

  void ResetSequence() { seq_ = 0; }
  std::uint8_t sequence() const { return seq_; }
  void SetMaxPayload(std::size_t n) { maxPayload_ = n; }
  Stream& stream() { return *stream_; }
  const std::shared_ptr<Stream>& streamPtr() const { return stream_; }

 private:
  std::shared_ptr<Stream> stream_;
  std::uint8_t seq_ = 0;
  std::size_t maxPayload_ = 64u << 20;
  std::string out_;
  Failure failure_ = Failure::None;
};

}  // namespace ombrix::sidecars::mysql::testing
