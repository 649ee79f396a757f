/*
 * Fills one end of a socket pair with the input and leaves the other for the code under test.
 */
#include "socket_feed.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace ombrix::fuzz {

SocketFeed::SocketFeed(std::string_view bytes) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    std::perror("socketpair");
    std::abort();
  }
  near_ = fds[0];
  far_ = fds[1];
  while (!bytes.empty()) {
    // A write may take only part of the input. The far end still blocks and nobody reads yet, so
    // the input must fit the buffer.
    ssize_t n = ::write(far_, bytes.data(), bytes.size());
    if (n <= 0) {
      std::perror("socket feed");
      std::abort();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(far_, SHUT_WR);
  ::fcntl(far_, F_SETFL, ::fcntl(far_, F_GETFL) | O_NONBLOCK);
}

SocketFeed::~SocketFeed() {
  if (near_ >= 0) ::close(near_);
  ::close(far_);
}

int SocketFeed::release() {
  int fd = near_;
  // Keeps the destructor from closing a descriptor the caller now owns.
  near_ = -1;
  return fd;
}

void SocketFeed::drain() {
  char buf[16384];
  // Ends at end of stream, or when nothing is waiting, as the far end no longer blocks.
  while (::read(far_, buf, sizeof buf) > 0) {
  }
}

}  // namespace ombrix::fuzz
