/*
 * Forks a child that opens and holds many connections, steered through two pipes. The constructor
 * parses the address and sizes the descriptor table before the fork; the child tries each
 * connection, reports how many are open, then trickles bytes until the control pipe closes.
 * opened() stays 0 until ready() has read that report.
 */
#include "connection_flood.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace ombrix::fault {
namespace {

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_UNSPEC;
};

// A leading '/' means a Unix path, anything else IPv4 "host:port". family is set last, so a
// rejected address stays AF_UNSPEC and the constructor starts no process.
Address parse(const std::string& address) {
  Address a;
  if (!address.empty() && address.front() == '/') {
    auto* un = reinterpret_cast<sockaddr_un*>(&a.storage);
    un->sun_family = AF_UNIX;
    // Equal length is refused too, as the terminating zero needs the last byte.
    if (address.size() >= sizeof un->sun_path) return a;
    std::memcpy(un->sun_path, address.c_str(), address.size() + 1);
    a.length = sizeof(sockaddr_un);
    a.family = AF_UNIX;
    return a;
  }
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return a;
  auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
  in->sin_family = AF_INET;
  in->sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
  if (::inet_pton(AF_INET, address.substr(0, colon).c_str(), &in->sin_addr) != 1) return a;
  a.length = sizeof(sockaddr_in);
  a.family = AF_INET;
  return a;
}

// The flooding process: system calls only, on memory prepared before the fork.
[[noreturn]] void flood(const Address& to, std::vector<int>& fds, const std::string& opening, int control,
                        int report) {
  rlimit nofile{};
  if (::getrlimit(RLIMIT_NOFILE, &nofile) == 0) {
    nofile.rlim_cur = nofile.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &nofile);
  }
  int opened = 0;
  for (int& fd : fds) {
    fd = ::socket(to.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    // A full accept queue fails the connect instead of blocking the flood.
    timeval second{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
    // Only a connection that took the whole opening counts; the others are closed and marked -1 so
    // that the later loop skips them.
    bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&to.storage), to.length) == 0 &&
                (opening.empty() ||
                 ::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(opening.size()));
    if (!sent) {
      ::close(fd);
      fd = -1;
      continue;
    }
    ++opened;
  }
  if (::write(report, &opened, sizeof opened) != sizeof opened) ::_exit(1);
  for (;;) {
    // Nothing is ever written to this pipe: a time-out is the one-second beat, and a hang-up wakes
    // the poll at once, even if the test process died.
    pollfd p{control, POLLIN, 0};
    if (::poll(&p, 1, 1000) != 0) ::_exit(0);  // the test closed its end, or is gone
    for (std::size_t i = 1; i < fds.size(); i += 2) {
      if (fds[i] < 0) continue;
      // EAGAIN only means the send buffer is full because the peer is not reading; that connection
      // stays held.
      if (::send(fds[i], "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
        ::close(fds[i]);
        fds[i] = -1;
      }
    }
  }
}

}  // namespace

ConnectionFlood::ConnectionFlood(const std::string& address, int connections, std::string opening) {
  Address to = parse(address);
  if (to.family == AF_UNSPEC) return;
  std::vector<int> fds(static_cast<std::size_t>(connections), -1);
  int control[2], report[2];
  if (::pipe2(control, O_CLOEXEC) != 0) return;
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::close(control[0]);
    ::close(control[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(control[1]);
    ::close(report[0]);
    flood(to, fds, opening, control[0], report[1]);
  }
  ::close(control[0]);
  ::close(report[1]);
  control_ = control[1];
  report_ = report[0];
}

ConnectionFlood::~ConnectionFlood() {
  // Closing control first lets the child leave by itself. It gets 100 waits of 50 ms, about 5 s,
  // before SIGKILL, as it may still be connecting and not yet polling.
  if (control_ >= 0) ::close(control_);
  if (report_ >= 0) ::close(report_);
  if (pid_ <= 0) return;
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

bool ConnectionFlood::ready() {
  if (pid_ <= 0 || report_ < 0) return false;
  int opened = 0;
  ssize_t n = 0;
  do n = ::read(report_, &opened, sizeof opened);
  while (n < 0 && errno == EINTR);
  // A child that died before reporting gives end of file, 0 bytes, because the parent closed its
  // own copy of the write end.
  if (n != sizeof opened) return false;
  opened_ = opened;
  return true;
}

}  // namespace ombrix::fault
