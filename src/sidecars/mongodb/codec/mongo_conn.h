#pragma once
// One connection carrying whole wire messages; serves as either end of a proxied session.
#include <cstddef>
#include <memory>

#include "sidecars/mongodb/codec/frame.h"
#include "sidecars/mongodb/codec/message.h"
#include "sidecars/mongodb/codec/protocol.h"
#include "sidecars/mongodb/codec/stream.h"

namespace ombrix::sidecars::mongodb::codec {

class MongoConn : public protocol::Backend {
 public:
  // A length word above maxMessageLength is refused before anything is allocated.
  explicit MongoConn(std::shared_ptr<Stream> conn, std::size_t maxMessageLength = kMaxMessageLength)
      : Conn(std::move(conn)), maxMessageLength_(maxMessageLength) {}

  std::shared_ptr<Stream> Conn;

  // The codec's own Message, behind the neutral interface.
  Result<std::unique_ptr<protocol::Message>> Read() override;
  Result<Message> ReadMessage();
  // Writes msg's bytes in one write; anything but the codec's Message is refused.
  Status Write(const protocol::Message& msg) override;

  Result<std::unique_ptr<protocol::Message>> ReceiveStartupMessage() override { return nullptr; }
  Status SetAuthType(std::uint32_t) override { return {}; }
  std::uint32_t GetCapability() override { return 0; }
  void SetCapability(std::uint32_t) override {}

 private:
  std::size_t maxMessageLength_;
};

}  // namespace ombrix::sidecars::mongodb::codec
