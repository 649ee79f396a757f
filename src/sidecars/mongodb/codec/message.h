#pragma once
// A wire message as read: the exact bytes, which are what gets written, and the
// decoded operation, which is what gets inspected.
#include <memory>

#include "sidecars/mongodb/codec/operation.h"
#include "sidecars/mongodb/codec/protocol.h"

namespace ombrix::sidecars::mongodb::codec {

class Message : public protocol::Message {
 public:
  Bytes Wm;
  std::unique_ptr<Operation> Op;

  Message() = default;
  Message(Bytes wm, std::unique_ptr<Operation> op) : Wm(std::move(wm)), Op(std::move(op)) {}

  // Nothing to do: a message is decoded when it is read.
  Status Decode(ByteView) override { return {}; }
  Result<Bytes> Encode(ByteView) const override { return Wm; }
};

}  // namespace ombrix::sidecars::mongodb::codec
