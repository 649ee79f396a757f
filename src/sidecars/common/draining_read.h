#pragma once
// A socket read that tells the event loop when it emptied the socket, so the next read waits
// for the socket to become readable instead of first trying and finding nothing: one system
// call less per message on a request and reply.
//
// Only the kernel knows whether a read left the socket empty, and it says so with TCP_INQ. It
// also counts an end of stream that has arrived as bytes still to read: an end that came with
// the last bytes brings no later readiness event, so that read must not count as emptying.
// Without that count (TCP_INQ not set, another kind of socket) every read is as Asio's own.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/buffer.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/detail/reactive_socket_recv_op.hpp>

#include <cstddef>

namespace ombrix::sidecars {

// Room to read into, as a buffer sequence of one buffer: reads into it go through the op below.
struct DrainingBuffer {
  using value_type = boost::asio::mutable_buffer;
  using const_iterator = const boost::asio::mutable_buffer*;
  DrainingBuffer(char* data, std::size_t size) : buffer(data, size) {}
  const_iterator begin() const { return &buffer; }
  const_iterator end() const { return &buffer + 1; }
  boost::asio::mutable_buffer buffer;
};

// Asks the kernel to report, with each read, how many bytes remain (and whether the end has come).
void reportBytesLeft(int fd);

}  // namespace ombrix::sidecars

namespace boost::asio::detail {

template <>
class reactive_socket_recv_op_base<ombrix::sidecars::DrainingBuffer> : public reactor_op {
 public:
  reactive_socket_recv_op_base(const boost::system::error_code& success_ec, socket_type socket,
                               socket_ops::state_type, const ombrix::sidecars::DrainingBuffer& room,
                               socket_base::message_flags, func_type complete_func)
      : reactor_op(success_ec, &reactive_socket_recv_op_base::do_perform, complete_func),
        socket_(socket),
        room_(room.buffer) {}

  // "done_and_exhausted" makes the loop skip the next read's first try until the socket is readable again.
  static status do_perform(reactor_op* base);

 private:
  socket_type socket_;
  mutable_buffer room_;
};

}  // namespace boost::asio::detail
