/*
 * Finds which local user owns the far end of a TCP connection and admits or refuses the connection
 * by the answer. The descriptor's two socket names are read first, then an exact netlink query is
 * made, and the text table under /proc/net is scanned only when that query yields no owner. Both
 * lookups swap the two ends, because the kernel entry wanted is the peer's socket, whose local
 * side is our remote address. A failure on the way becomes an empty optional, which acceptPeer
 * treats as a refusal.
 */
#include "sidecars/common/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "core/log.h"

namespace ombrix::sidecars {
namespace {

struct Endpoints {
  sockaddr_storage local{};
  sockaddr_storage peer{};
};

// getpeername fails on an unconnected socket, and families other than IPv4 and IPv6 are turned
// away, so the helpers below may treat whatever is not AF_INET as IPv6.
std::optional<Endpoints> endpointsOf(int fd) {
  Endpoints e;
  socklen_t len = sizeof e.local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&e.local), &len) != 0) return std::nullopt;
  len = sizeof e.peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&e.peer), &len) != 0) return std::nullopt;
  if (e.local.ss_family != e.peer.ss_family) return std::nullopt;
  if (e.local.ss_family != AF_INET && e.local.ss_family != AF_INET6) return std::nullopt;
  return e;
}

// The port stays in network byte order, the form netlink uses in requests and replies; procAddress
// converts it for printing.
std::uint16_t portOf(const sockaddr_storage& a) {
  return a.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(a).sin_port
                                : reinterpret_cast<const sockaddr_in6&>(a).sin6_port;
}

// The address bytes as the kernel keeps them (network order).
void copyAddress(const sockaddr_storage& a, __be32 out[4]) {
  // IPv4 fills out[0] alone. The other three words keep the caller's content: zero in the netlink
  // request, unread in procAddress.
  if (a.ss_family == AF_INET) std::memcpy(out, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, 4);
  else std::memcpy(out, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, 16);
}

// An exact lookup of the peer's socket: its own side is our peer address, its far side ours.
std::optional<uid_t> fromSockDiag(const Endpoints& e) {
  int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<std::uint8_t>(e.local.ss_family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  // Every state bit is set, so a peer socket that has already begun to close is still found.
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = portOf(e.peer);
  message.request.id.idiag_dport = portOf(e.local);
  copyAddress(e.peer, message.request.id.idiag_src);
  copyAddress(e.local, message.request.id.idiag_dst);
  // This value makes the kernel match on addresses and ports alone; a cookie left at zero would be
  // compared with the socket's own.
  message.request.id.idiag_cookie[0] = message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<uid_t> owner;
  if (::sendto(nl, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char buf[8192];
    ssize_t n = ::recv(nl, buf, sizeof buf, 0);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, n);
         h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) break;  // an error or the end: no such socket
      auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // The ports are checked again so that an answer about another socket, such as a listener
      // with remote port 0, does not supply the uid.
      if (diag->id.idiag_sport == portOf(e.peer) && diag->id.idiag_dport == portOf(e.local)) {
        owner = diag->idiag_uid;
        break;
      }
    }
  }
  ::close(nl);
  return owner;
}

// "/proc/net/tcp" prints each address as the hex of its 32-bit words as stored, then the port.
std::string procAddress(const sockaddr_storage& a) {
  __be32 words[4];
  copyAddress(a, words);
  std::string out;
  char hex[9];
  for (int i = 0; i < (a.ss_family == AF_INET ? 1 : 4); ++i) {
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(words[i]));
    out += hex;
  }
  std::snprintf(hex, sizeof hex, ":%04X", static_cast<unsigned>(ntohs(portOf(a))));
  return out + hex;
}

std::optional<uid_t> fromProcNet(const Endpoints& e) {
  std::ifstream table(e.local.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
  const std::string wantLocal = procAddress(e.peer), wantRemote = procAddress(e.local);
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    uid_t uid = 0;
    // The uid is the eighth column; a row that ends early or has no number there is skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (local == wantLocal && remote == wantRemote) return uid;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> peerOwner(int fd) {
  auto e = endpointsOf(fd);
  if (!e) return std::nullopt;
  if (auto uid = fromSockDiag(*e)) return uid;
  return fromProcNet(*e);
}

bool acceptPeer(int fd) {
  auto owner = peerOwner(fd);
  const uid_t self = ::geteuid();
  if (owner && (*owner == self || *owner == 0)) return true;
  static std::mutex mu;
  static std::set<long long> warned;
  // -1 stands for an unknown owner. It cannot equal a real uid, since uid_t is unsigned and
  // narrower than long long, so that case is also warned about just once.
  const long long key = owner ? static_cast<long long>(*owner) : -1;
  std::lock_guard lock(mu);
  if (warned.insert(key).second) {
    if (owner) log::warn("Refused proxy connection from another user", {{"uid", *owner}});
    else log::warn("Refused proxy connection whose owner cannot be found");
  }
  return false;
}

}  // namespace ombrix::sidecars
