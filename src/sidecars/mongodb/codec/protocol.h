#pragma once
// The protocol-neutral roles the proxy programs against: a message and the two ends
// of a proxied session.
#include <cstdint>
#include <memory>

#include "core/error.h"
#include "sidecars/mongodb/codec/bytes.h"

namespace ombrix::sidecars::mongodb::codec::protocol {

class Message {
 public:
  virtual ~Message() = default;
  virtual Status Decode(ByteView data) = 0;
  virtual Result<Bytes> Encode(ByteView data) const = 0;
};

class Frontend {
 public:
  virtual ~Frontend() = default;
  virtual std::uint32_t GetCapability() = 0;
  virtual Result<std::unique_ptr<Message>> Read() = 0;
  virtual void SetCapability(std::uint32_t capability) = 0;
  virtual Status Write(const Message& msg) = 0;
};

class Backend : public Frontend {
 public:
  virtual Result<std::unique_ptr<Message>> ReceiveStartupMessage() = 0;
  virtual Status SetAuthType(std::uint32_t authType) = 0;
};

}  // namespace ombrix::sidecars::mongodb::codec::protocol
