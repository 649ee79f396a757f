/*
 * Turns a listen address into one or two bound, listening sockets. The address is first reduced to
 * an IP literal and a port number; the first socket then fixes the actual port, and for localhost
 * on "tcp" a second socket takes the same port on ::1. A conflict there releases the first socket,
 * and only an ephemeral port is tried again. Errors travel through errno between the helpers, so
 * it is read before any other call can change it.
 */
#include "sidecars/common/listen_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sidecars/common/host_port.h"

namespace ombrix::sidecars {
namespace {

// A listening socket, or -1 with errno set.
int listenOn(const std::string& host, int port) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  int family = AF_INET;
  if (auto* a4 = reinterpret_cast<sockaddr_in*>(&ss); inet_pton(AF_INET, host.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in);
  } else if (auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss); inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in6);
    family = AF_INET6;
  } else {
    errno = EINVAL;
    return -1;
  }
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Lets a restarted server bind while connections of the previous one linger in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Keeps the IPv6 socket off IPv4 traffic, so it can hold the same port number as a separate IPv4
  // socket.
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 512) != 0) {
    // close may overwrite errno, and the caller needs the reason bind or listen failed.
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Reads the port back from the socket, which is how a request for port 0 learns what the kernel
// chose.
int boundPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  return ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

// The system has no IPv6 loopback to take.
bool noIpv6(int err) { return err == EAFNOSUPPORT || err == EADDRNOTAVAIL; }

bool isIpLiteral(const std::string& host) {
  in_addr a4;
  in6_addr a6;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

Result<std::pair<std::string, int>> resolveListenAddress(const std::string& address, const std::string& network) {
  if (network != "tcp" && network != "tcp4" && network != "tcp6") return fail("listen " + network + ": unknown network");
  auto hp = splitHostPort(address);
  if (!hp) return fail("listen " + network + " " + address + ": " + hp.error().text());
  std::string host = hp->host;
  if (host == "localhost" || host.empty()) host = network == "tcp6" ? "::1" : "127.0.0.1";
  char* end = nullptr;
  long port = std::strtol(hp->port.c_str(), &end, 10);
  // strtol stops at the first character it can't use, so "80x" leaves end at 'x'. An empty port
  // leaves end on the terminator and needs its own check. A number too large for long comes back
  // as LONG_MAX or LONG_MIN and fails the range check.
  if (hp->port.empty() || *end != '\0' || port < 0 || port > 65535)
    return fail("listen " + network + " " + address + ": invalid port");
  return std::pair{host, static_cast<int>(port)};
}

Result<ListenSockets> listenSockets(const std::string& address, const std::string& network) {
  auto where = resolveListenAddress(address, network);
  if (!where) return fail(where.error());
  auto hp = splitHostPort(address);
  // Looks at the address as given, because resolveListenAddress has already replaced "localhost"
  // with a literal.
  const bool bothLoopbacks = network == "tcp" && (hp->host == "localhost" || hp->host.empty());
  const auto& [host, port] = *where;
  // Names other than localhost are refused here, not looked up.
  if (!isIpLiteral(host)) return fail("listen " + network + " " + address + ": lookup " + host + ": no such host");
  auto failure = [&](int err) {
    return fail("listen " + network + " " + address + ": bind: " + std::strerror(err));
  };
  // An ephemeral port of 127.0.0.1 may be taken on ::1: try a few.
  for (int attempt = 0; attempt < 16; ++attempt) {
    int first = listenOn(host, port);
    if (first < 0) return failure(errno);
    ListenSockets out{{first}, boundPort(first)};
    if (!bothLoopbacks) return out;
    // Uses the port the first socket got, not the requested one, which may be 0.
    int second = listenOn("::1", out.port);
    if (second >= 0) {
      out.fds.push_back(second);
      return out;
    }
    int err = errno;
    // Without an IPv6 loopback the IPv4 socket alone is the complete result.
    if (noIpv6(err)) return out;
    ::close(first);
    // A fixed port would meet the same conflict again. With port 0 the next round asks the kernel
    // for another one.
    if (port != 0) return failure(err);
  }
  // Reached only with port 0, after 16 ports in a row could not be taken on ::1.
  return failure(EADDRINUSE);
}

bool IsPortOpen(int port) {
  auto sockets = listenSockets("localhost:" + std::to_string(port), "tcp");
  if (!sockets) return false;
  // The sockets were opened only to test the port, so the answer describes this moment and
  // reserves nothing.
  for (int fd : sockets->fds) ::close(fd);
  return true;
}

}  // namespace ombrix::sidecars
