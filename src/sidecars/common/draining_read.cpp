/*
 * Performs a read into a DrainingBuffer as one non-blocking recvmsg, leaving the error and byte
 * count in the op and returning a status that steers Asio's reactor. The count of bytes left
 * arrives as a control message once reportBytesLeft has set the option on that socket.
 */
#include "sidecars/common/draining_read.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>

#include <cerrno>
#include <cstring>

namespace ombrix::sidecars {

void reportBytesLeft(int fd) {
  int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_INQ, &on, sizeof on);  // older kernels: plain reads
}

}  // namespace ombrix::sidecars

namespace boost::asio::detail {

reactor_op::status reactive_socket_recv_op_base<ombrix::sidecars::DrainingBuffer>::do_perform(reactor_op* base) {
  auto* o = static_cast<reactive_socket_recv_op_base*>(base);
  iovec iov{o->room_.data(), o->room_.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  for (;;) {
    // Built afresh on each pass, since recvmsg overwrites fields such as msg_controllen.
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(o->socket_, &msg, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The op stays queued and is performed again when the socket is readable.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return not_done;
      o->ec_ = boost::system::error_code(errno, boost::asio::error::get_system_category());
      o->bytes_transferred_ = 0;
      return done;
    }
    o->ec_ = boost::system::error_code();
    o->bytes_transferred_ = static_cast<std::size_t>(n);
    if (n == 0) {
      // Zero bytes into an empty room is a success, not the end of the stream.
      if (o->room_.size() == 0) return done;
      o->ec_ = boost::asio::error::eof;
      return done_and_exhausted;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == SOL_TCP && c->cmsg_type == TCP_CM_INQ) {
        // With 100 bytes queued and room for 60, left is 40: done, so the next read tries at once.
        int left = 0;
        std::memcpy(&left, CMSG_DATA(c), sizeof left);
        return left == 0 ? done_and_exhausted : done;
      }
    return done;
  }
}

}  // namespace boost::asio::detail
