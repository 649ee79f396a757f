/*
 * An accept thread takes loopback connections and hands each to its own thread, which either
 * relays raw bytes to the upstream port or reads one request and misbehaves as the mode says. The
 * mode is sampled once per connection, so set() affects later connections and not those already
 * being served. Two pipes steer the threads: a byte in wake_ makes the accept loop pick up a
 * changed listener, and closing the write end of stop_ ends the polls. mu_ guards listener_ and
 * threads_.
 */
#include "control_plane_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <regex>

namespace ombrix::fault {
namespace {

using namespace std::string_literals;

int loopbackSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into a
// false return instead of a SIGPIPE that would kill the test process.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one request (headers and a Content-Length body) so that an answer is not cut off by
// unread bytes; false when the peer left first.
bool readRequest(int fd) {
  std::string text;
  char buf[8192];
  std::size_t end = std::string::npos;
  while ((end = text.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    text.append(buf, static_cast<std::size_t>(n));
  }
  std::smatch m;
  std::string head = text.substr(0, end);
  std::size_t length = 0;
  // Without this header the length stays 0 and the request ends at the blank line.
  if (std::regex_search(head, m, std::regex("\r\ncontent-length: *([0-9]+)", std::regex::icase)))
    length = std::stoul(m[1]);
  // The first reads may already hold part of the body. With the blank line at offset 100 and a
  // length of 20, reading goes on until 124 bytes are in.
  while (text.size() < end + 4 + length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

const char* modeName(ControlPlaneFront::Mode mode) {
  switch (mode) {
    case ControlPlaneFront::Mode::Pass: return "passing";
    case ControlPlaneFront::Mode::Down: return "down";
    case ControlPlaneFront::Mode::Silent: return "silent";
    case ControlPlaneFront::Mode::NotHttp: return "not HTTP";
    case ControlPlaneFront::Mode::NotAMessage: return "no message";
    case ControlPlaneFront::Mode::HtmlError: return "HTML error page";
  }
  return "?";
}

ControlPlaneFront::ControlPlaneFront(const std::string& upstreamUrl) {
  std::smatch m;
  // Without a port at the very end of the URL no thread starts and port_ stays 0, which makes
  // url() empty.
  if (!std::regex_search(upstreamUrl, m, std::regex(":([0-9]+)$"))) return;
  upstreamPort_ = std::stoi(m[1]);
  if (::pipe2(wake_, O_CLOEXEC) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) return;
  if (!openListener()) return;
  accept_ = std::thread([this] { acceptLoop(); });
}

ControlPlaneFront::~ControlPlaneFront() {
  if (stop_[1] >= 0) ::close(stop_[1]);
  // The accept thread goes first because it alone adds to threads_. The lock is dropped before the
  // joins, and the pipe ends close last since the threads still poll them.
  if (accept_.joinable()) accept_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
    if (listener_ >= 0) ::close(listener_);
  }
  for (auto& t : threads) t.join();
  for (int fd : {wake_[0], wake_[1], stop_[0]})
    if (fd >= 0) ::close(fd);
}

std::string ControlPlaneFront::url() const { return port_ ? "http://127.0.0.1:" + std::to_string(port_) : ""; }

bool ControlPlaneFront::openListener() {
  int fd = loopbackSocket();
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // port_ is 0 on the first call, so the kernel picks a free port; later calls bind the port
  // stored below, which keeps url() valid across Down.
  sockaddr_in a = loopback(port_);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return false;
  }
  port_ = ntohs(a.sin_port);
  std::lock_guard lock(mu_);
  listener_ = fd;
  return true;
}

void ControlPlaneFront::set(Mode mode) {
  Mode was = mode_.exchange(mode);
  if (was == mode) return;
  if (mode == Mode::Down) {
    std::lock_guard lock(mu_);
    // Stops listening at once: a close alone waits for the accept loop's poll to let go.
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    listener_ = -1;
  } else if (was == Mode::Down) {
    openListener();  // the same port again
  }
  // The accept loop may be asleep on the old descriptor; this byte makes it read listener_ again.
  char b = 1;
  (void)!::write(wake_[1], &b, 1);
}

bool ControlPlaneFront::waitReadable(int fd) const {
  pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
  // Stop wins over pending data. A hang-up also counts as readable, so the caller's recv sees the
  // end.
  return ::poll(p, 2, -1) > 0 && !p[1].revents && p[0].revents;
}

void ControlPlaneFront::acceptLoop() {
  for (;;) {
    int listener;
    {
      std::lock_guard lock(mu_);
      listener = listener_;
    }
    // While down the listener is -1, which poll ignores, leaving just the two pipes to wake the
    // loop.
    pollfd p[3] = {{listener, POLLIN, 0}, {wake_[0], POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(p, 3, -1) < 0) continue;
    if (p[2].revents) return;
    // Checked before the listener, whose descriptor may be out of date after a mode change. One
    // read can absorb several wake bytes.
    if (p[1].revents) {
      char b[16];
      (void)!::read(wake_[0], b, sizeof b);
      continue;
    }
    if (!p[0].revents) continue;
    int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    Mode mode = mode_.load();
    std::lock_guard lock(mu_);
    threads_.emplace_back([this, client, mode] {
      serve(client, mode);
      ::close(client);
    });
  }
}

void ControlPlaneFront::serve(int client, Mode mode) {
  if (mode == Mode::Pass) return pass(client);
  if (!readRequest(client)) return;
  ++refused_;
  switch (mode) {
    case Mode::Silent:
      // Held until the caller gives up or the test ends.
      while (waitReadable(client)) {
        // Unread bytes would keep poll returning at once, so they are read and dropped.
        char b[512];
        if (::recv(client, b, sizeof b, 0) <= 0) return;
      }
      return;
    case Mode::NotHttp:
      (void)writeAll(client, "\x16\x03\x01 no HTTP here \x00\xff\r\n\r\n"s);
      break;
    case Mode::NotAMessage:
      (void)writeAll(client, std::string("HTTP/1.1 200 OK\r\nContent-Type: application/proto\r\nContent-Length: 6\r\n"
                                         "Connection: close\r\n\r\n\xff\xff\xff\xff\xff\xff"));
      break;
    case Mode::HtmlError: {
      std::string page = "<html><body>502 Bad Gateway</body></html>\n";
      (void)writeAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\nContent-Length: " +
                                 std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
      break;
    }
    // Down gets here when the mode changes between accept and the load of mode_; the client gets
    // no answer.
    default:
      break;
  }
  ::shutdown(client, SHUT_WR);
}

void ControlPlaneFront::pass(int client) {
  int upstream = loopbackSocket();
  sockaddr_in a = loopback(upstreamPort_);
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(upstream);
    return;
  }
  pollfd p[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {stop_[0], POLLIN, 0}};
  char buf[16384];
  for (bool open = true; open && ::poll(p, 3, -1) > 0 && !p[2].revents;) {
    for (int i = 0; i < 2 && open; ++i) {
      if (!p[i].revents) continue;
      ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
      // With i = 0 bytes go from client to upstream, with i = 1 back. The end of either side ends
      // both directions.
      open = n > 0 && writeAll(p[1 - i].fd, {buf, static_cast<std::size_t>(n)});
    }
  }
  ::close(upstream);
}

}  // namespace ombrix::fault
