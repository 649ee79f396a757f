/*
 * Provides both ends of a local stream socket: Listen binds a path and returns a Listener, whose
 * Accept yields a Conn per permitted peer, while dialSocket yields one on the client side. Listen
 * takes a lock, binds, replaces a socket that refuses connections, restricts the file mode and
 * only then starts listening. Conn's reads share one buffer, refilled by fill under an optional
 * deadline. Closing a Listener writes to a pipe that Accept polls beside the socket, so a blocked
 * Accept returns.
 */
#include "ipc/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/paths.h"

namespace ombrix::ipc {
namespace {

std::string errnoText(int e) {
  std::string s = std::strerror(e);
  // Turns "Connection refused" into "connection refused", the form the tests compare; the unsigned
  // char cast keeps tolower defined for bytes above 127.
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

Result<sockaddr_un> unixAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating NUL must fit too: with Linux's 108-byte sun_path the longest path is 107. An
  // empty path would name an abstract socket instead of a file.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return fail("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Non-blocking so that a full accept queue shows as EAGAIN instead of blocking.
int connectOnce(const sockaddr_un& addr, int& fdOut) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return e;
  }
  // Back to blocking mode: fill and WriteAll treat EAGAIN as a failure, not as a reason to wait.
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fdOut = fd;
  return 0;
}

// Serialises the stale-file check and bind between agents starting at the same moment.
class BindLock {
 public:
  explicit BindLock(const std::string& path) {
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~BindLock() {
    // Closing the descriptor releases the flock. The lock file itself stays, so later agents lock
    // the same inode.
    if (fd_ >= 0) ::close(fd_);
  }
  BindLock(const BindLock&) = delete;
  BindLock& operator=(const BindLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

Result<std::string> SocketPath(bool isSandboxed) {
  auto dir = paths::runtimeDir();
  if (!dir) return fail(dir.error());
  return *dir + "/" + (isSandboxed ? kSandboxSocketName : kSocketName);
}

bool peerAllowed(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// ---- Conn ----

Conn::~Conn() { Close(); }

// Unread bytes and their offset travel with the descriptor, so nothing received is lost. The
// source keeps fd -1 and its destructor closes nothing.
Conn::Conn(Conn&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      peerPid_(std::exchange(other.peerPid_, 0)),
      readDeadline_(std::exchange(other.readDeadline_, std::nullopt)),
      rbuf_(std::move(other.rbuf_)),
      rpos_(std::exchange(other.rpos_, 0)) {}

Conn& Conn::operator=(Conn&& other) noexcept {
  if (this != &other) {
    // The old descriptor would leak if overwritten unclosed.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    peerPid_ = std::exchange(other.peerPid_, 0);
    readDeadline_ = std::exchange(other.readDeadline_, std::nullopt);
    rbuf_ = std::move(other.rbuf_);
    rpos_ = std::exchange(other.rpos_, 0);
  }
  return *this;
}

Status Conn::WriteAll(std::string_view data) {
  while (!data.empty()) {
    // send may take only part: if 4 of 10 bytes go out, the next pass sends the other 6. The read
    // deadline does not apply here.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write: " + errnoText(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Appends the result of one successful recv to the buffer. Callers compare the text "EOF", so that
// wording must not change.
Status Conn::fill() {
  if (rpos_ == rbuf_.size()) {
    rbuf_.clear();
    rpos_ = 0;
  }
  char chunk[16384];
  for (;;) {
    if (readDeadline_) {
      // Rounding up turns 0.3 ms left into 1 ms; rounding down would report a timeout early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*readDeadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail("read: i/o timeout");
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX)));
      if (ready < 0 && errno != EINTR) return fail("read: " + errnoText(errno));
      // A poll timeout or a signal leads back to the deadline check, which alone decides whether
      // time is up.
      if (ready <= 0) continue;
    }
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      rbuf_.append(chunk, static_cast<std::size_t>(n));
      return {};
    }
    if (n == 0) return fail("EOF");
    if (errno == EINTR) continue;
    return fail("read: " + errnoText(errno));
  }
}

Status Conn::ReadFull(char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // Bytes that ReadLine fetched beyond its newline are used before the socket is read again.
    // Bytes copied before a failure count as consumed.
    if (buffered() > 0) {
      std::size_t take = std::min(buffered(), n - got);
      std::memcpy(out + got, rbuf_.data() + rpos_, take);
      rpos_ += take;
      got += take;
      continue;
    }
    auto st = fill();
    if (!st) {
      if (st.error().text() == "EOF" && got > 0) return fail("unexpected EOF");
      return st;
    }
  }
  return {};
}

Result<std::string> Conn::ReadLine(std::size_t maxLen) {
  // Counts the unread bytes known to hold no newline, so a refill searches only new data. It is
  // relative to rpos_, which fill may reset.
  std::size_t scanned = 0;
  for (;;) {
    auto begin = rbuf_.begin() + static_cast<std::ptrdiff_t>(rpos_ + scanned);
    auto nl = std::find(begin, rbuf_.end(), '\n');
    if (nl != rbuf_.end()) {
      std::size_t len = static_cast<std::size_t>(nl - (rbuf_.begin() + static_cast<std::ptrdiff_t>(rpos_)));
      // The newline is not counted: with maxLen 100, a 100-byte line passes and 101 bytes fail.
      // Failure consumes nothing.
      if (len > maxLen) return fail("line too long");
      std::string line = rbuf_.substr(rpos_, len);
      rpos_ += len + 1;
      return line;
    }
    scanned = buffered();
    // Stops a peer that never sends a newline from growing the buffer without limit.
    if (scanned > maxLen) return fail("line too long");
    auto st = fill();
    if (!st) {
      if (st.error().text() == "EOF" && buffered() > 0) return fail("unexpected EOF");
      return fail(st.error());
    }
  }
}

void Conn::SetReadDeadline(std::optional<Deadline> deadline) { readDeadline_ = deadline; }

void Conn::Shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Conn::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  rbuf_.clear();
  rpos_ = 0;
}

// ---- Listener ----

Result<std::unique_ptr<Listener>> Listen(const std::string& path) {
  const std::string op = "listen unix " + path + ": ";
  auto addr = unixAddress(path);
  if (!addr) return fail(addr.error());

  // Early returns destroy this Listener, closing its descriptor. dev_ and ino_ stay 0 until its
  // own bind succeeds, so Close does not take another agent's file for its own.
  std::unique_ptr<Listener> l(new Listener());
  l->path_ = path;
  l->fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (l->fd_ < 0) return fail(op + "socket: " + errnoText(errno));

  // Held past listen(): a socket that is bound but not yet listening refuses connections and would
  // look stale to another agent.
  BindLock lock(path);
  auto bindOnce = [&] { return ::bind(l->fd_, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0; };
  if (!bindOnce()) {
    int e = errno;
    if (e != EADDRINUSE) return fail(op + "bind: " + errnoText(e));
    // Only a socket nobody answers on is ours to remove; anything else stays.
    struct stat st{};
    // lstat does not follow links, so a symlink to a socket is left alone too.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return fail(op + "bind: " + errnoText(e));
    int probe = -1;
    int ce = connectOnce(*addr, probe);
    if (ce == 0) ::close(probe);
    // Success means a live server and EAGAIN a live one with a full queue; only refusal marks the
    // file as stale.
    if (ce != ECONNREFUSED) return fail(op + "bind: " + errnoText(EADDRINUSE));
    log::info("Removing stale IPC socket", {{"path", path}});
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(op + "remove stale socket: " + errnoText(errno));
    if (!bindOnce()) return fail(op + "bind: " + errnoText(errno));
  }
  // Nobody can connect before listen(), so the mode is in place before the first peer.
  if (::chmod(path.c_str(), 0600) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    return fail(op + "chmod: " + errnoText(e));
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    // Device and inode identify the file just bound, for Close to compare before it unlinks.
    l->dev_ = st.st_dev;
    l->ino_ = st.st_ino;
  }
  if (::listen(l->fd_, SOMAXCONN) != 0 || ::pipe2(l->wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    return fail(op + "listen: " + errnoText(e));
  }
  return l;
}

Listener::~Listener() {
  // Close needs fd_ still open to remove the file. No thread may still be in Accept when the
  // descriptors go.
  Close();
  if (fd_ >= 0) ::close(fd_);
  for (int& w : wake_)
    if (w >= 0) ::close(w);
}

void Listener::Close() {
  if (closed_.exchange(true)) return;
  // The byte is never read back, so the pipe stays readable for every waiting Accept.
  if (wake_[1] >= 0) {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
  }
  // A newer agent may have taken the path over; leave its socket alone.
  struct stat st{};
  if (fd_ >= 0 && ::stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
}

Result<Conn> Listener::Accept() {
  for (;;) {
    if (closed_) return fail("use of closed network connection");
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail("accept: " + errnoText(errno));
    }
    if (closed_ || (fds[1].revents & POLLIN)) return fail("use of closed network connection");
    // If the peer vanished after poll, the non-blocking listener gives EAGAIN instead of hanging.
    // The accepted socket itself is blocking, as Conn needs.
    int cfd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (cfd < 0) {
      int e = errno;
      if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK || e == ECONNABORTED) continue;
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        log::warn("Accepting IPC connection failed, retrying", Error(errnoText(e)));
        // The connection is still queued, so poll would return at once; the pause prevents a busy
        // loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return fail("accept: " + errnoText(e));
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(cfd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
      log::warn("Refused IPC connection with unknown peer", Error(errnoText(errno)));
      ::close(cfd);
      continue;
    }
    if (!peerAllowed(cred.uid)) {
      log::warn("Refused IPC connection from another user", {{"uid", cred.uid}, {"pid", cred.pid}});
      ::close(cfd);
      continue;
    }
    Conn conn(cfd);
    conn.peerPid_ = cred.pid;
    return conn;
  }
}

// ---- dialing ----

Result<Conn> dialSocket(const std::string& path, std::optional<Deadline> deadline) {
  const Deadline until = deadline.value_or(std::chrono::steady_clock::now() + kDialTimeout);
  auto addr = unixAddress(path);
  if (!addr) return fail(addr.error());
  for (;;) {
    int fd = -1;
    int e = connectOnce(*addr, fd);
    if (e == 0) return Conn(fd);
    if (e != EAGAIN) return fail("dial unix " + path + ": connect: " + errnoText(e));
    // Gives up when the next sleep would reach the deadline: with 8 ms left, a 10 ms wait is
    // pointless. Even an expired deadline gets one attempt.
    if (std::chrono::steady_clock::now() + kDialRetry >= until)
      return fail("dial unix " + path + ": context deadline exceeded");
    std::this_thread::sleep_for(kDialRetry);
  }
}

}  // namespace ombrix::ipc
