#pragma once
// The codec's stream role over a sidecar connection, with a read buffer so a message
// usually arrives in one system call rather than one for its length word and one for the rest.
#include <memory>
#include <vector>

#include "sidecars/common/stream.h"
#include "sidecars/mongodb/codec/stream.h"

namespace ombrix::sidecars::mongodb {

class ConnStream : public codec::Stream {
 public:
  explicit ConnStream(std::shared_ptr<sidecars::Stream> conn) : conn_(std::move(conn)), buf_(64 * 1024) {}

  // "EOF" when the peer closed before the first byte, "unexpected EOF" after it.
  Status ReadFull(std::span<std::uint8_t> out) override;
  Status WriteAll(std::span<const std::uint8_t> data) override;

 private:
  std::shared_ptr<sidecars::Stream> conn_;
  std::vector<std::uint8_t> buf_;
  std::size_t begin_ = 0, end_ = 0;
};

}  // namespace ombrix::sidecars::mongodb
