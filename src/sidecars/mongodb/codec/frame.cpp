/*
 * Validates a message's length word against a lower and an upper bound, and uses that to tell
 * whether a buffer already holds a complete message.
 */
#include "sidecars/mongodb/codec/frame.h"

#include <string>

namespace ombrix::sidecars::mongodb::codec {

Result<std::size_t> messageLength(const std::uint8_t* lengthWord, std::size_t maxMessageLength) {
  std::int32_t length = loadInt32(lengthWord);
  // Compared while still signed: -1 fails here, whereas the cast below would make it a huge size.
  if (length < static_cast<std::int32_t>(kLengthWordSize)) return fail("malformed wire message: insufficient bytes");
  if (static_cast<std::size_t>(length) > maxMessageLength)
    return fail("malformed wire message: message length " + std::to_string(length) + " exceeds the maximum of " +
                std::to_string(maxMessageLength) + " bytes");
  return static_cast<std::size_t>(length);
}

bool startsWithWholeMessage(ByteView bytes, std::size_t maxMessageLength) {
  if (bytes.size() < kLengthWordSize) return false;
  auto length = messageLength(bytes.data(), maxMessageLength);
  // A refused length gives false, just as too few bytes do.
  return length && bytes.size() >= *length;
}

}  // namespace ombrix::sidecars::mongodb::codec
