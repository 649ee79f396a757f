#pragma once
// OP_MSG (opCode 2013): the request and reply of current servers.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/error.h"
#include "sidecars/mongodb/codec/op_msg_section.h"

namespace ombrix::sidecars::mongodb::codec {

// OP_MSG flag bits.
inline constexpr std::uint32_t kMsgChecksumPresent = 1u << 0;
inline constexpr std::uint32_t kMsgMoreToCome = 1u << 1;
inline constexpr std::uint32_t kMsgExhaustAllowed = 1u << 16;

struct OpMsg : Operation {
  std::int32_t reqID = 0;
  std::int32_t responseTo = 0;
  std::uint32_t flags = 0;
  std::vector<std::unique_ptr<OpMsgSection>> Sections;
  std::uint32_t checksum = 0;
  // Set by the decoder when checksumPresent was set but the message ended without the
  // 4 bytes, so re-encoding gives back the same bytes instead of inventing a checksum.
  bool checksumMissing = false;

  CommandCollection CommandAndCollection() const override;
  Bytes Encode() const override;
  std::string String() const override;
};

// The body after the header.
Result<std::unique_ptr<OpMsg>> decodeOpMsg(std::int32_t reqID, std::int32_t responseTo, ByteView body);

}  // namespace ombrix::sidecars::mongodb::codec
