/*
 * Cuts a byte stream into messages and gathers outgoing ones. The reader keeps unread bytes in
 * buf_ between start_ and end_; each read first fills enough for the header, checks the announced
 * length, then takes the body from the buffer or, if it is too large, straight from the stream.
 * The writer collects encoded bytes in pending_ under its mutex until a flush.
 */
#include "sidecars/postgres/codec/message_io.h"

#include <algorithm>
#include <cstring>

namespace ombrix::sidecars::postgres::codec {
namespace {

constexpr std::size_t kBufferSize = 8 * 1024;
// Bodies beyond the buffer grow as their bytes arrive, never ahead of them.
constexpr std::size_t kGrowStep = 1 << 20;

}  // namespace

// Matches the exact text that fill produces, so the two literals must change together.
bool isEOF(const Error& e) { return e.text() == "EOF"; }

std::uint32_t lengthWord(const char* p) {
  std::uint32_t v = 0;
  // Without the cast a negative char would sign-extend and overwrite the higher bytes already
  // gathered in v.
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(p[i]);
  return v;
}

Result<std::size_t> bodySize(std::uint32_t length, std::uint32_t limit) {
  // Ruling out lengths below 4 keeps the subtraction from wrapping: 3 - 4 would become 4294967295.
  if (length < 4 || length > limit)
    return fail("invalid message length " + std::to_string(length) + " (limit " + std::to_string(limit) + ")");
  return std::size_t{length - 4};
}

Result<std::size_t> startupBodySize(std::uint32_t length, std::uint32_t limit) {
  // Lengths under 4 fall through to bodySize, which reports them: 5 fails here, 3 fails there.
  if (length < 8 && length >= 4) return fail("invalid startup message length " + std::to_string(length));
  return bodySize(length, limit);
}

bool startsWithWholeMessage(std::string_view bytes) {
  if (bytes.size() < 5) return false;
  std::uint32_t length = lengthWord(bytes.data() + 1);
  return length >= 4 && bytes.size() - 1 >= length;
}

MessageReader::MessageReader(std::shared_ptr<Stream> conn, Limits limits)
    : conn_(std::move(conn)), limits_(limits), buf_(kBufferSize) {}

// Ensures need unread bytes from start_ on. need must not exceed buf_.size(), or the loop would
// run out of room to read into.
Status MessageReader::fill(std::size_t need) {
  if (end_ - start_ >= need) return {};
  if (start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  while (end_ < need) {
    auto n = conn_->ReadSome(buf_.data() + end_, buf_.size() - end_);
    if (!n) return fail(n.error());
    // Unread bytes begin at 0 by now, so end_ == 0 means the input stopped with nothing left over.
    if (*n == 0) return fail(end_ == 0 ? "EOF" : "unexpected EOF");
    end_ += *n;
  }
  return {};
}

Result<std::string> MessageReader::body(Result<std::size_t> announced) {
  if (!announced) return fail(announced.error());
  std::size_t size = *announced;
  if (size <= buf_.size()) {
    // The header is already consumed, so even an empty buffer here means the message was cut
    // short.
    if (auto st = fill(size); !st) return fail(st.error().text() == "EOF" ? Error("unexpected EOF") : st.error());
    std::string out(buf_.data() + start_, size);
    start_ += size;
    return out;
  }
  // Whatever is buffered belongs to this body, as the buffer is smaller than it. The rest is read
  // to exactly size bytes, leaving the next message in the stream.
  std::string out(buf_.data() + start_, end_ - start_);
  start_ = end_ = 0;
  while (out.size() < size) {
    std::size_t have = out.size();
    out.resize(std::min(size, have + kGrowStep));
    while (have < out.size()) {
      auto n = conn_->ReadSome(out.data() + have, out.size() - have);
      if (!n) return fail(n.error());
      if (*n == 0) return fail("unexpected EOF");
      have += *n;
    }
  }
  return out;
}

Result<RawMessage> MessageReader::Next() {
  if (auto st = fill(5); !st) return fail(st.error());
  RawMessage m;
  m.type = buf_[start_];
  std::uint32_t length = lengthWord(buf_.data() + start_ + 1);
  start_ += 5;
  auto b = body(bodySize(length, limits_.maxMessage));
  if (!b) return fail(b.error());
  m.body = std::move(*b);
  return m;
}

Result<std::string> MessageReader::NextUntyped() {
  if (auto st = fill(4); !st) return fail(st.error());
  std::uint32_t length = lengthWord(buf_.data() + start_);
  start_ += 4;
  return body(startupBodySize(length, limits_.maxStartupMessage));
}

Result<char> MessageReader::NextByte() {
  if (auto st = fill(1); !st) return fail(st.error());
  return buf_[start_++];
}

bool MessageReader::HasBufferedMessage() const {
  return startsWithWholeMessage(std::string_view(buf_.data() + start_, end_ - start_));
}

Status MessageWriter::Write(std::string_view bytes, bool flush) {
  return WriteEncoded(
      [bytes](std::string& out) -> Status {
        out.append(bytes);
        return {};
      },
      flush);
}

Status MessageWriter::Flush() {
  std::lock_guard lock(mu_);
  return flushLocked();
}

// The caller must hold mu_. The pending bytes are dropped even when the write fails, so a later
// flush does not resend them.
Status MessageWriter::flushLocked() {
  if (pending_.empty()) return {};
  auto st = conn_->WriteAll(pending_);
  // One huge message must not pin its buffer for the rest of the session.
  if (pending_.capacity() > kGrowStep) std::string().swap(pending_);
  else pending_.clear();
  return st;
}

}  // namespace ombrix::sidecars::postgres::codec
