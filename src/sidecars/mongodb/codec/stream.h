#pragma once
// A connection as the codec needs it, so a plain socket and a TLS stream serve alike.
#include <cstdint>
#include <span>

#include "core/error.h"

namespace ombrix::sidecars::mongodb::codec {

class Stream {
 public:
  virtual ~Stream() = default;
  // Fills buf completely. End of input before any byte fails with "EOF", after some
  // bytes with "unexpected EOF".
  virtual Status ReadFull(std::span<std::uint8_t> buf) = 0;
  virtual Status WriteAll(std::span<const std::uint8_t> data) = 0;
};

}  // namespace ombrix::sidecars::mongodb::codec
