/*
 * Splits address_ into host and port, resolves the host, and tries a TCP connect to each resulting
 * address in turn until one succeeds. Reachable is true if a connect completes; nothing is sent.
 */
#include "api/network_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace ombrix::api {
namespace {

bool dialOne(const addrinfo* ai, std::chrono::milliseconds limit) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
      n = ::poll(&p, 1, static_cast<int>(limit.count()));
    } while (n < 0 && errno == EINTR);
    if (n == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      // POLLOUT also fires when a connect fails, for example when it is refused, so SO_ERROR
      // decides: 0 means connected.
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

TcpProbe::TcpProbe(std::string address, std::chrono::milliseconds limit)
    : address_(std::move(address)), limit_(limit) {}

bool TcpProbe::Reachable() {
  // Splitting at the last colon keeps IPv6 whole: [::1]:443 gives host [::1] and port 443. The
  // brackets then come off, since getaddrinfo wants ::1.
  auto colon = address_.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = address_.substr(0, colon);
  std::string port = address_.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return false;
  bool ok = false;
  for (auto* ai = list; ai && !ok; ai = ai->ai_next) ok = dialOne(ai, limit_);
  ::freeaddrinfo(list);
  return ok;
}

}  // namespace ombrix::api
