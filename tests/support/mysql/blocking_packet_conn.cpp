/*
 * Splits payloads into numbered frames on the way out and joins them on the way in. Both
 * directions advance one sequence counter, so reads and writes must follow the protocol's turn
 * order, with ResetSequence wherever numbering restarts. Written frames wait in a buffer, so a
 * client must Flush before it reads the answer.
 */
#include "mysql/blocking_packet_conn.h"

#include <algorithm>

namespace ombrix::sidecars::mysql::testing {
namespace {
constexpr std::size_t kMaxFrame = 0xffffff;
constexpr std::size_t kFlushAt = 256 * 1024;
}  // namespace

Result<std::string> BlockingPacketConn::ReadPacket() {
  std::string payload;
  for (;;) {
    unsigned char hdr[4];
    if (auto st = stream_->ReadFull(reinterpret_cast<char*>(hdr), 4); !st) {
      failure_ = Failure::Io;
      return fail(st.error());
    }
    // The length is little-endian: header 05 00 00 03 means 5 bytes with sequence id 3.
    std::size_t len = hdr[0] | (hdr[1] << 8) | (hdr[2] << 16);
    if (hdr[3] != seq_) {
      failure_ = Failure::OutOfOrder;
      return fail("packets out of order: got " + std::to_string(hdr[3]) + ", want " + std::to_string(seq_));
    }
    ++seq_;
    // Checked on the joined size before memory is grown. The frame's body stays unread, so the
    // stream is no longer at a packet boundary after this failure.
    if (payload.size() + len > maxPayload_) {
      failure_ = Failure::TooLarge;
      return fail("packet of " + std::to_string(payload.size() + len) + " bytes is over the limit");
    }
    std::size_t at = payload.size();
    payload.resize(at + len);
    if (auto st = stream_->ReadFull(payload.data() + at, len); !st) {
      failure_ = Failure::Io;
      return fail(st.error());
    }
    if (len < kMaxFrame) break;
  }
  failure_ = Failure::None;
  return payload;
}

Status BlockingPacketConn::WritePacket(std::string_view payload) {
  for (;;) {
    std::size_t len = std::min(payload.size(), kMaxFrame);
    out_.push_back(static_cast<char>(len & 0xff));
    out_.push_back(static_cast<char>((len >> 8) & 0xff));
    out_.push_back(static_cast<char>((len >> 16) & 0xff));
    // The counter is one byte and wraps from 255 to 0.
    out_.push_back(static_cast<char>(seq_++));
    out_.append(payload.substr(0, len));
    payload.remove_prefix(len);
    // A frame of exactly the maximum size is followed by one more, possibly empty.
    if (len < kMaxFrame) break;
  }
  if (out_.size() >= kFlushAt) return Flush();
  return {};
}

Status BlockingPacketConn::Flush() {
  if (out_.empty()) return {};
  auto st = stream_->WriteAll(out_);
  // The buffer is dropped even when the write failed, so a later Flush does not resend it.
  out_.clear();
  return st;
}

}  // namespace ombrix::sidecars::mysql::testing
