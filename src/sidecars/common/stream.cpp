/*
 * Moves bytes over one non-blocking socket, plain or through OpenSSL. Reads, writes and handshakes
 * share a pattern: try the call first, and when it would block, poll for the direction it asked
 * for and try again. The TLS calls in these loops run under sslMu_, which is released before
 * polling, so a waiting reader does not hold up the writer. Read limits sit behind a separate
 * mutex and reach reads and handshakes through readWait; writes wait without limit.
 */
#include "sidecars/common/stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sidecars/common/error_text.h"
#include "sidecars/common/host_port.h"
#include "sidecars/common/tls_step.h"

namespace ombrix::sidecars {

Stream::Stream(int fd) : fd_(fd) {
  // Accepted sockets arrive in blocking mode. Left so, a TLS read would block inside OpenSSL while
  // holding sslMu_ and lock the writer out.
  int flags = ::fcntl(fd_, F_GETFL);
  ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Stream::~Stream() {
  // SSL_set_fd leaves the descriptor's ownership with this class, so SSL_free does not close it
  // and the close below is still needed.
  if (ssl_) SSL_free(ssl_);
  if (fd_ >= 0) ::close(fd_);
}

Result<std::shared_ptr<Stream>> Stream::Dial(std::string_view hostPort, std::chrono::milliseconds timeout) {
  auto hp = splitHostPort(hostPort);
  if (!hp) return fail("dial tcp " + std::string(hostPort) + ": " + hp.error().text());
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(hp->host.c_str(), hp->port.c_str(), &hints, &res);
  if (rc != 0)
    return fail("dial tcp " + std::string(hostPort) + ": lookup " + hp->host + ": " + gai_strerror(rc));
  std::string lastError = "no addresses";
  // One deadline spans all addresses: with a timeout of 5 s and 2 s spent on the first, the second
  // gets 3000 ms.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastError = sysError("socket", errno);
      continue;
    }
    int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLOUT, 0};
      int n = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
      if (n == 0) {
        ::close(fd);
        lastError = "i/o timeout";
        break;
      }
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      r = err == 0 ? 0 : -1;
      // The outcome of a delayed connect comes from SO_ERROR; it is put in errno so that the
      // message below serves both immediate and delayed failures.
      errno = err;
    }
    if (r == 0) {
      ::freeaddrinfo(res);
      return std::make_shared<Stream>(fd);
    }
    lastError = sysError("connect", errno);
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return fail("dial tcp " + std::string(hostPort) + ": " + lastError);
}

void Stream::SetReadTimeout(std::optional<std::chrono::milliseconds> timeout) {
  std::lock_guard lock(timeoutMu_);
  readTimeout_ = timeout;
}

void Stream::SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::lock_guard lock(timeoutMu_);
  readDeadline_ = deadline;
}

std::optional<std::chrono::milliseconds> Stream::readWait() {
  std::lock_guard lock(timeoutMu_);
  if (!readDeadline_) return readTimeout_;
  // Rounded up, so 0.4 ms left waits 1 ms instead of timing out early. A passed deadline becomes
  // 0, because poll takes a negative timeout as no limit.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*readDeadline_ - std::chrono::steady_clock::now());
  left = std::max(left, std::chrono::milliseconds(0));
  return readTimeout_ ? std::min(*readTimeout_, left) : left;
}

Status Stream::waitFor(Want want, std::optional<std::chrono::milliseconds> timeout) {
  pollfd p{fd_, static_cast<short>(want == Want::Read ? POLLIN : POLLOUT), 0};
  for (;;) {
    int n = ::poll(&p, 1, timeout ? static_cast<int>(timeout->count()) : -1);
    // Errors and hang-ups also count as ready; the caller's retry then gets the actual error.
    if (n > 0) return {};
    if (n == 0) return fail("i/o timeout");
    if (errno != EINTR) return fail(sysError("poll", errno));
  }
}

// Reading comes before polling because OpenSSL may hold decrypted bytes that poll on the socket
// cannot see.
Result<std::size_t> Stream::ReadSome(char* buf, std::size_t n) {
  const auto timeout = readWait();
  for (;;) {
    if (ssl_) {
      std::unique_lock lock(sslMu_);
      auto [got, err] = tlsRead(ssl_, buf, n);
      if (got > 0) return got;
      lock.unlock();
      if (err == SSL_ERROR_WANT_READ) {
        if (auto st = waitFor(Want::Read, timeout); !st) return fail(st.error());
        continue;
      }
      if (err == SSL_ERROR_WANT_WRITE) {
        if (auto st = waitFor(Want::Write, timeout); !st) return fail(st.error());
        continue;
      }
      if (tlsPeerEnded(err, errno)) return std::size_t{0};
      return fail(err == SSL_ERROR_SYSCALL ? sysError("read", errno) : tlsErrorText());
    }
    ssize_t r = ::recv(fd_, buf, n, 0);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto st = waitFor(Want::Read, timeout); !st) return fail(st.error());
      continue;
    }
    return fail(sysError("read", errno));
  }
}

// Each piece asks readWait anew: a read timeout starts over with every piece, while a deadline
// keeps shrinking and so bounds the whole read.
Status Stream::ReadFull(char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    auto r = ReadSome(buf + got, n - got);
    if (!r) return fail(r.error());
    if (*r == 0) return fail(got == 0 ? "EOF" : "unexpected EOF");
    got += *r;
  }
  return {};
}

// Allows one writer at a time: the lock is dropped between partial writes, so two callers could
// mix their bytes. On failure part of the data may already have gone out.
Status Stream::WriteAll(std::string_view data) {
  while (!data.empty()) {
    if (ssl_) {
      std::unique_lock lock(sslMu_);
      auto [wrote, err] = tlsWrite(ssl_, data);
      if (wrote > 0) {
        data.remove_prefix(wrote);
        continue;
      }
      lock.unlock();
      // data is unchanged here, as OpenSSL requires a retried write to repeat the same bytes.
      if (err == SSL_ERROR_WANT_WRITE) {
        if (auto st = waitFor(Want::Write, std::nullopt); !st) return st;
        continue;
      }
      if (err == SSL_ERROR_WANT_READ) {
        if (auto st = waitFor(Want::Read, std::nullopt); !st) return st;
        continue;
      }
      return fail(err == SSL_ERROR_SYSCALL ? sysError("write", errno) : tlsErrorText());
    }
    // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE, which by default ends the process;
    // now it is an EPIPE error.
    ssize_t r = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (r >= 0) {
      data.remove_prefix(static_cast<std::size_t>(r));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto st = waitFor(Want::Write, std::nullopt); !st) return st;
      continue;
    }
    return fail(sysError("write", errno));
  }
  return {};
}

Status Stream::handshake(bool client) {
  const auto timeout = readWait();
  for (;;) {
    std::unique_lock lock(sslMu_);
    // SSL_get_error also looks at this thread's error queue, so an old entry could turn a plain
    // WANT_READ into a failure.
    ERR_clear_error();
    int r = client ? SSL_connect(ssl_) : SSL_accept(ssl_);
    if (r == 1) return {};
    int err = SSL_get_error(ssl_, r);
    lock.unlock();
    if (err == SSL_ERROR_WANT_READ) {
      if (auto st = waitFor(Want::Read, timeout); !st) return st;
      continue;
    }
    if (err == SSL_ERROR_WANT_WRITE) {
      if (auto st = waitFor(Want::Write, timeout); !st) return st;
      continue;
    }
    if (client) {
      if (auto failure = tlsVerifyFailure(ssl_); !failure.empty()) return fail(failure);
    }
    if (err == SSL_ERROR_SYSCALL) return fail(errno ? sysError("tls handshake", errno) : "EOF");
    return fail(tlsErrorText());
  }
}

Status Stream::StartTlsClient(const TlsClientOptions& options) {
  SSL_CTX* ctx = tlsClientContext(options);
  if (!ctx) return fail(tlsErrorText());
  ssl_ = SSL_new(ctx);
  SSL_CTX_free(ctx);
  if (!ssl_) return fail(tlsErrorText());
  SSL_set_fd(ssl_, fd_);
  setTlsPeerName(ssl_, options);
  if (auto st = handshake(true); !st) return st;
  verified_ = options.verify;
  return {};
}

Status Stream::StartTlsServer(SSL_CTX* ctx) {
  ssl_ = SSL_new(ctx);
  if (!ssl_) return fail(tlsErrorText());
  SSL_set_fd(ssl_, fd_);
  return handshake(false);
}

// Shuts down without closing: the descriptor number stays taken until the destructor, so threads
// still using it cannot hit a reused one.
void Stream::Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

void Stream::CloseWrite() {
  if (ssl_) {
    std::lock_guard lock(sslMu_);
    // Sends the TLS close notice ahead of the TCP end of stream, so the peer can tell a finished
    // stream from a cut one.
    SSL_shutdown(ssl_);
  }
  ::shutdown(fd_, SHUT_WR);
}

std::string Stream::PeerAddress() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  char host[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
  }
  return joinHostPort(host, std::to_string(port));
}

}  // namespace ombrix::sidecars
