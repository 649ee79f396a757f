#pragma once
// Framing over a connection: a buffered reader that bounds every announced length, and a
// writer that several threads may share and that can hold messages back to send them together.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "sidecars/common/stream.h"
#include "sidecars/postgres/codec/limits.h"

namespace ombrix::sidecars::postgres::codec {

struct RawMessage {
  char type = 0;
  std::string body;
};

// End of input exactly between two messages ("EOF"), as opposed to inside one ("unexpected EOF").
bool isEOF(const Error& e);

// Framing both readers share: the big-endian length word at p, and the body size it announces.
std::uint32_t lengthWord(const char* p);
Result<std::size_t> bodySize(std::uint32_t length, std::uint32_t limit);
// A first message's: shorter than a length word and a code is no first message at all.
Result<std::size_t> startupBodySize(std::uint32_t length, std::uint32_t limit);
// A whole typed message starts these bytes.
bool startsWithWholeMessage(std::string_view bytes);

class MessageReader {
 public:
  MessageReader(std::shared_ptr<Stream> conn, Limits limits);

  Result<RawMessage> Next();
  // A first message: the body after its length word.
  Result<std::string> NextUntyped();
  // One bare byte (the answer to an encryption request).
  Result<char> NextByte();
  // A whole message is already buffered, so the next read will not wait.
  bool HasBufferedMessage() const;

 private:
  Status fill(std::size_t need);
  Result<std::string> body(Result<std::size_t> size);

  std::shared_ptr<Stream> conn_;
  Limits limits_;
  std::vector<char> buf_;
  std::size_t start_ = 0, end_ = 0;
};

class MessageWriter {
 public:
  explicit MessageWriter(std::shared_ptr<Stream> conn) : conn_(std::move(conn)) {}

  // Encoded bytes; held back unless flush is set or enough is pending.
  Status Write(std::string_view bytes, bool flush);
  Status Flush();
  // Encodes under the writer's lock so messages of several threads never interleave.
  template <class Encode>
  Status WriteEncoded(Encode&& encode, bool flush) {
    std::lock_guard lock(mu_);
    if (auto st = encode(pending_); !st) return st;
    return flush || pending_.size() >= kFlushAt ? flushLocked() : Status{};
  }

 private:
  static constexpr std::size_t kFlushAt = 32 * 1024;
  Status flushLocked();

  std::shared_ptr<Stream> conn_;
  std::mutex mu_;
  std::string pending_;
};

}  // namespace ombrix::sidecars::postgres::codec
