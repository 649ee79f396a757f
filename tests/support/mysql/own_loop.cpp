/*
 * Lends the calling thread to one session: an already connected descriptor becomes an asynchronous
 * stream, and the caller blocks until the event loop has no work left.
 */
#include "mysql/own_loop.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace ombrix::sidecars::mysql::testing {

void runOnOwnLoop(int fd, const OwnLoopSession& session) {
  boost::asio::io_context loop(1);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  AsyncStream::Socket socket(loop);
  boost::system::error_code ec;
  // Asio needs the socket's protocol, so the address family is read back from the descriptor.
  socket.assign(ss.ss_family == AF_INET6 ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4(), fd, ec);
  // A failed assign leaves the descriptor with this function.
  if (ec) {
    ::close(fd);
    return;
  }
  boost::asio::co_spawn(loop, session(std::make_shared<AsyncStream>(std::move(socket))), boost::asio::detached);
  loop.run();
}

}  // namespace ombrix::sidecars::mysql::testing
