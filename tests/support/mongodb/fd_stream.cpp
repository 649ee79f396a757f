/*
 * Moves exact byte counts through a raw descriptor, repeating short reads and writes and retrying
 * calls interrupted by a signal until the whole buffer is done or an error ends it.
 */
#include "mongodb/fd_stream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ombrix::sidecars::mongodb::codec {

Status FdStream::ReadFull(std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::read(fd_, buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("read: ") + std::strerror(errno));
    }
    // End of input before the first byte gets its own text, so a caller can tell a close between
    // messages from one that cuts a message short.
    if (n == 0) return fail(got == 0 ? "EOF" : "unexpected EOF");
    got += static_cast<std::size_t>(n);
  }
  return {};
}

Status FdStream::WriteAll(std::span<const std::uint8_t> data) {
  std::size_t sent = 0;
  bool socket = true;
  while (sent < data.size()) {
    // send() keeps a closed peer from raising SIGPIPE; a pipe falls back to write().
    ssize_t n = socket ? ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL)
                       : ::write(fd_, data.data() + sent, data.size() - sent);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The failed send() moved nothing, so the same bytes go out again through write().
      if (errno == ENOTSOCK && socket) {
        socket = false;
        continue;
      }
      return fail(std::string("write: ") + std::strerror(errno));
    }
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace ombrix::sidecars::mongodb::codec
