#pragma once
// The codec in the server role: reads a client's messages and writes a server's.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/error.h"
#include "sidecars/common/stream.h"
#include "sidecars/postgres/codec/limits.h"
#include "sidecars/postgres/codec/message_io.h"
#include "sidecars/postgres/codec/messages.h"

namespace ombrix::sidecars::postgres::codec {

class Backend {
 public:
  explicit Backend(std::shared_ptr<Stream> conn, Limits limits = {});

  // The first message: StartupMessage, SSLRequest, GSSEncRequest or CancelRequest.
  Result<FrontendMessage> ReceiveStartupMessage();
  Result<FrontendMessage> Receive();
  bool HasBufferedMessage() const { return reader_.HasBufferedMessage(); }
  // The length word of the message Receive returned last: its body and the word itself.
  std::uint32_t LastLength() const { return lastLength_; }

  Status Send(const BackendMessage& m, bool flush = true);
  // Bytes outside any message, such as the one-byte answer to an SSLRequest.
  Status SendRaw(std::string_view bytes) { return writer_.Write(bytes, true); }
  Status Flush() { return writer_.Flush(); }

  // The authentication request last sent decides how the client's next 'p' message reads.
  void SetAuthType(std::uint32_t authType) { authType_.store(authType); }
  std::uint32_t AuthType() const { return authType_.load(); }

 private:
  MessageReader reader_;
  MessageWriter writer_;
  std::uint32_t lastLength_ = 0;
  std::atomic<std::uint32_t> authType_{0};
};

}  // namespace ombrix::sidecars::postgres::codec
