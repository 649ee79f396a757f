#pragma once
// Stream over a POSIX file descriptor (socket or pipe). The descriptor stays the
// caller's: it is neither closed nor shut down here.
#include "sidecars/mongodb/codec/stream.h"

namespace ombrix::sidecars::mongodb::codec {

class FdStream : public Stream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  Status ReadFull(std::span<std::uint8_t> buf) override;
  Status WriteAll(std::span<const std::uint8_t> data) override;

 private:
  int fd_;
};

}  // namespace ombrix::sidecars::mongodb::codec
