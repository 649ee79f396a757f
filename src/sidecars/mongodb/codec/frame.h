#pragma once
// Where one wire message ends: the length word at its start, checked before anything is read
// or allocated for the rest.
#include <cstddef>

#include "core/error.h"
#include "sidecars/mongodb/codec/bytes.h"

namespace ombrix::sidecars::mongodb::codec {

// The protocol's own ceiling on a message (maxMessageSizeBytes of the servers).
inline constexpr std::size_t kMaxMessageLength = 48'000'000;
inline constexpr std::size_t kLengthWordSize = 4;

// The whole message's length from its first four bytes, length word included.
Result<std::size_t> messageLength(const std::uint8_t* lengthWord, std::size_t maxMessageLength);

// bytes start with a whole message whose length passes the checks.
bool startsWithWholeMessage(ByteView bytes, std::size_t maxMessageLength);

}  // namespace ombrix::sidecars::mongodb::codec
