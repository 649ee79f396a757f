/*
 * Reads and writes MySQL frames on a synchronous Stream. Unread input lies between begin_ and end_
 * in one fixed buffer; fill tops it up and the read methods move begin_ on. After ReadHeader the
 * caller must take exactly that many payload bytes, or the next header is read from the wrong
 * place. Output gathers in out_ until Flush, or until append finds it large enough to send.
 */
#include "sidecars/mysql/packet_buffer.h"

#include <algorithm>
#include <cstring>

namespace ombrix::sidecars::mysql {
namespace {
constexpr std::size_t kCapacity = 64 * 1024;
constexpr std::size_t kFlushAt = 256 * 1024;
}  // namespace

PacketBuffer::PacketBuffer(std::shared_ptr<Stream> stream)
    : stream_(std::move(stream)), in_(new char[kCapacity]) {
  out_.reserve(kCapacity);
}

// Makes at least n unread bytes lie in one piece. With begin_ at 65530 and n = 10 the end would be
// 65540, past the 65536-byte buffer, so the unread bytes first move to the front; views from an
// earlier Peek are then no longer valid.
Status PacketBuffer::fill(std::size_t n) {
  if (end_ - begin_ >= n) return {};
  if (begin_ + n > kCapacity) {
    std::memmove(in_.get(), in_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (flushFirst_)
    if (auto st = flushFirst_->Flush(); !st) return st;
  while (end_ - begin_ < n) {
    auto got = stream_->ReadSome(in_.get() + end_, kCapacity - end_);
    if (!got) return fail(got.error());
    // Plain "EOF" means nothing was left over; with 2 of a header's 4 bytes in hand it is
    // "unexpected EOF".
    if (*got == 0) return fail(end_ == begin_ ? "EOF" : "unexpected EOF");
    end_ += *got;
  }
  return {};
}

Result<PacketBuffer::Frame> PacketBuffer::ReadHeader() {
  if (auto st = fill(4); !st) return fail(st.error());
  auto h = reinterpret_cast<const unsigned char*>(in_.get() + begin_);
  Frame f{static_cast<std::size_t>(h[0] | (h[1] << 8) | (h[2] << 16)), h[3]};
  begin_ += 4;
  return f;
}

Result<std::string_view> PacketBuffer::Peek(std::size_t n) {
  if (auto st = fill(n); !st) return fail(st.error());
  return buffered().substr(0, n);
}

Status PacketBuffer::ReadPayload(std::size_t n, std::string& out) {
  while (n) {
    if (auto st = fill(1); !st) return st;
    std::size_t take = std::min(n, end_ - begin_);
    out.append(in_.get() + begin_, take);
    begin_ += take;
    n -= take;
  }
  return {};
}

Status PacketBuffer::Skip(std::size_t n) {
  while (n) {
    if (auto st = fill(1); !st) return st;
    std::size_t take = std::min(n, end_ - begin_);
    begin_ += take;
    n -= take;
  }
  return {};
}

Status PacketBuffer::CopyTo(std::size_t n, PacketBuffer& to) {
  while (n) {
    if (auto st = fill(1); !st) return st;
    std::size_t take = std::min(n, end_ - begin_);
    to.append({in_.get() + begin_, take});
    begin_ += take;
    n -= take;
  }
  return to.outFailure_;
}

// Has no status to return: a failed flush is kept in outFailure_, which CopyTo and every later
// Flush report.
void PacketBuffer::append(std::string_view bytes) {
  out_.append(bytes);
  if (out_.size() >= kFlushAt && outFailure_) outFailure_ = Flush();
}

void PacketBuffer::WriteHeader(std::size_t length, std::uint8_t seq) {
  char h[4] = {static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
               static_cast<char>((length >> 16) & 0xff), static_cast<char>(seq)};
  append({h, 4});
}

void PacketBuffer::WritePacket(std::string_view payload, std::uint8_t& seq) {
  for (;;) {
    std::size_t len = std::min(payload.size(), kMaxFrame);
    WriteHeader(len, seq++);
    append(payload.substr(0, len));
    payload.remove_prefix(len);
    // A frame of exactly the maximum size is followed by one more, possibly empty.
    if (len < kMaxFrame) break;
  }
}

Status PacketBuffer::Flush() {
  if (!outFailure_) return outFailure_;
  if (out_.empty()) return {};
  auto st = stream_->WriteAll(out_);
  out_.clear();
  if (!st) outFailure_ = st;
  return st;
}

}  // namespace ombrix::sidecars::mysql
