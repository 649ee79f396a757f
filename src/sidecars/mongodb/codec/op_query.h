#pragma once
// OP_QUERY (opCode 2004): the legacy request, still used for the connection handshake.
#include <cstdint>
#include <string>

#include "core/error.h"
#include "sidecars/mongodb/codec/operation.h"

namespace ombrix::sidecars::mongodb::codec {

// OP_QUERY flag bits.
inline constexpr std::int32_t kQueryTailableCursor = 2;
inline constexpr std::int32_t kQuerySecondaryOK = 4;
inline constexpr std::int32_t kQueryOplogReplay = 8;
inline constexpr std::int32_t kQueryNoCursorTimeout = 16;
inline constexpr std::int32_t kQueryAwaitData = 32;
inline constexpr std::int32_t kQueryExhaust = 64;
inline constexpr std::int32_t kQueryPartial = 128;

// "[TailableCursor, Exhaust]": the names of the set bits, unnamed bits left out.
std::string QueryFlagsString(std::int32_t flags);

struct OpQuery : Operation {
  std::int32_t reqID = 0;
  std::int32_t responseTo = 0;
  std::int32_t flags = 0;
  std::string fullCollectionName;
  std::int32_t numberToSkip = 0;
  std::int32_t numberToReturn = 0;
  Bytes Query;
  Bytes returnFieldsSelector;  // empty when absent

  std::int32_t RequestID() const { return reqID; }
  CommandCollection CommandAndCollection() const override;
  Bytes Encode() const override;
  std::string String() const override;
};

// The body after the header.
Result<OpQuery> decodeOpQuery(std::int32_t reqID, std::int32_t responseTo, ByteView body);

}  // namespace ombrix::sidecars::mongodb::codec
