#pragma once
// The codec in the client role: reads a server's messages and writes a client's.
#include <cstdint>
#include <memory>

#include "core/error.h"
#include "sidecars/common/stream.h"
#include "sidecars/postgres/codec/limits.h"
#include "sidecars/postgres/codec/message_io.h"
#include "sidecars/postgres/codec/messages.h"

namespace ombrix::sidecars::postgres::codec {

class Frontend {
 public:
  explicit Frontend(std::shared_ptr<Stream> conn, Limits limits = {});

  Result<BackendMessage> Receive();
  // The one-byte answer to an SSLRequest or GSSEncRequest.
  Result<char> ReceiveEncryptionAnswer() { return reader_.NextByte(); }
  bool HasBufferedMessage() const { return reader_.HasBufferedMessage(); }
  // The length word of the message Receive returned last: its body and the word itself.
  std::uint32_t LastLength() const { return lastLength_; }

  // Safe from several threads; with flush unset the message may wait for a later Send or Flush.
  Status Send(const FrontendMessage& m, bool flush = true);
  Status Flush() { return writer_.Flush(); }

 private:
  MessageReader reader_;
  MessageWriter writer_;
  std::uint32_t lastLength_ = 0;
};

}  // namespace ombrix::sidecars::postgres::codec
