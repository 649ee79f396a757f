#pragma once
// OP_REPLY (opCode 1): the server's answer to an OP_QUERY.
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "sidecars/mongodb/codec/operation.h"

namespace ombrix::sidecars::mongodb::codec {

struct OpReply : Operation {
  std::int32_t reqID = 0;
  std::int32_t responseTo = 0;
  std::int32_t flags = 0;
  std::int64_t cursorID = 0;
  std::int32_t startingFrom = 0;
  std::int32_t numReturned = 0;  // as sent; not checked against Documents
  std::vector<Bytes> Documents;

  std::int32_t RequestID() const { return reqID; }
  bool Unacknowledged() const { return false; }
  CommandCollection CommandAndCollection() const override { return {"find", ""}; }
  Bytes Encode() const override;
  std::string String() const override;
};

// The body after the header.
Result<OpReply> decodeOpReply(std::int32_t reqID, std::int32_t responseTo, ByteView body);

}  // namespace ombrix::sidecars::mongodb::codec
