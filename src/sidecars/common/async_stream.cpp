#include "sidecars/common/async_stream.h"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "sidecars/common/deadline.h"
#include "sidecars/common/draining_read.h"
#include "sidecars/common/error_text.h"
#include "sidecars/common/host_port.h"
#include "sidecars/common/offload.h"
#include "sidecars/common/tls_step.h"

namespace ombrix::sidecars {
namespace {

using boost::system::error_code;
constexpr auto kAwait = asio::use_awaitable;

struct Lookup {
  std::vector<asio::ip::tcp::endpoint> endpoints;
  std::string error;
};

// getaddrinfo, for the same texts as the blocking dial.
Lookup lookUp(const std::string& host, const std::string& port) {
  Lookup out;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0) {
    out.error = "lookup " + host + ": " + gai_strerror(rc);
    return out;
  }
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    // Keeps the copy below within the endpoint's storage, which holds an IPv4 or IPv6 address.
    if (ai->ai_addrlen > sizeof(sockaddr_in6)) continue;
    asio::ip::tcp::endpoint ep;
    std::memcpy(ep.data(), ai->ai_addr, ai->ai_addrlen);
    out.endpoints.push_back(ep);
  }
  ::freeaddrinfo(res);
  return out;
}

void tune(AsyncStream::Socket& s) {
  error_code ignored;
  s.set_option(asio::ip::tcp::no_delay(true), ignored);
  reportBytesLeft(s.native_handle());
}

}  // namespace

AsyncStream::AsyncStream(Socket socket) : executor_(socket.get_executor()), socket_(std::move(socket)) {
  tune(socket_);
}

AsyncStream::AsyncStream(const asio::any_io_executor& executor) : executor_(executor), socket_(executor) {}

// The BIO inside ssl_ refers to transport_, so ssl_ is freed here, before the members are
// destroyed.
AsyncStream::~AsyncStream() {
  if (ssl_) SSL_free(ssl_);
}

Error AsyncStream::errorOf(const error_code& ec, std::string_view what) const {
  // Expiry closes the socket, so ec would only say that the operation was cancelled; the time
  // limit is the real cause.
  if (expired_) return Error("i/o timeout");
  if (ec.category() == asio::error::get_system_category()) return Error(sysError(what, ec.value()));
  return Error(std::string(what) + ": " + ec.message());
}

asio::awaitable<Status> AsyncStream::Connect(std::string hostPort, std::chrono::milliseconds timeout) {
  auto hp = splitHostPort(hostPort);
  if (!hp) co_return fail("dial tcp " + hostPort + ": " + hp.error().text());
  auto resolve = [&] { return lookUp(hp->host, hp->port); };
  Lookup found = co_await offload(resolve);
  if (!found.error.empty()) co_return fail("dial tcp " + hostPort + ": " + found.error);
  std::string lastError = "no addresses";
  Deadline deadline(*this, timeout);
  for (auto& ep : found.endpoints) {
    if (closed_) {
      lastError = expired_ ? "i/o timeout" : "connect: operation canceled";
      break;
    }
    error_code ec;
    socket_.open(ep.protocol(), ec);
    if (ec) {
      lastError = sysError("socket", ec.value());
      continue;
    }
    co_await socket_.async_connect(ep, asio::redirect_error(kAwait, ec));
    if (!ec) {
      tune(socket_);
      co_return Status{};
    }
    if (expired_) {
      lastError = "i/o timeout";
      break;
    }
    lastError = sysError("connect", ec.value());
    error_code ignored;
    socket_.close(ignored);
  }
  co_return fail("dial tcp " + hostPort + ": " + lastError);
}

asio::awaitable<error_code> AsyncStream::serve(int sslError) {
  error_code ec;
  if (sslError == SSL_ERROR_WANT_WRITE) {
    co_await socket_.async_wait(Socket::wait_write, asio::redirect_error(kAwait, ec));
    co_return ec;
  }
  auto& in = transport_->input;
  if (tlsReading_) {
    // The other direction is reading for TLS already (only a renegotiation gets here): its bytes
    // serve this one too, so look again shortly.
    asio::steady_timer pause(executor_, std::chrono::milliseconds(1));
    co_await pause.async_wait(asio::redirect_error(kAwait, ec));
    co_return closed_ ? error_code(asio::error::operation_aborted) : error_code{};
  }
  tlsReading_ = true;
  char* room = in.Room();
  std::size_t got = co_await socket_.async_read_some(DrainingBuffer(room, in.RoomSize()), asio::redirect_error(kAwait, ec));
  tlsReading_ = false;
  in.end += got;
  if (ec == asio::error::eof) {
    in.ended = true;
    ec = {};
  }
  co_return ec;
}

asio::awaitable<Result<std::size_t>> AsyncStream::ReadSome(char* buf, std::size_t n) {
  if (!ssl_) {
    if (closed_) co_return expired_ ? Result<std::size_t>(fail("i/o timeout")) : std::size_t{0};
    error_code ec;
    std::size_t got = co_await socket_.async_read_some(DrainingBuffer(buf, n), asio::redirect_error(kAwait, ec));
    if (!ec) co_return got;
    if (expired_) co_return fail("i/o timeout");
    if (closed_ || ec == asio::error::eof) co_return std::size_t{0};
    co_return fail(errorOf(ec, "read"));
  }
  for (;;) {
    // Once closed the descriptor may already belong to another connection: OpenSSL must not touch it.
    if (closed_) co_return expired_ ? Result<std::size_t>(fail("i/o timeout")) : std::size_t{0};
    auto [got, err] = tlsRead(ssl_, buf, n);
    if (got > 0) co_return got;
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (auto ec = co_await serve(err); ec && !closed_) co_return fail(errorOf(ec, "read"));
      continue;
    }
    if (closed_ || tlsPeerEnded(err, transport_->writeErrno)) co_return std::size_t{0};
    co_return fail(err == SSL_ERROR_SYSCALL ? sysError("write", transport_->writeErrno) : tlsErrorText());
  }
}

asio::awaitable<Status> AsyncStream::ReadFull(char* buf, std::size_t n) {
  std::size_t got = 0;
  // A request for 4 bytes that gets 3 before the end fails with "unexpected EOF"; a request for 0
  // succeeds without reading.
  while (got < n) {
    auto r = co_await ReadSome(buf + got, n - got);
    if (!r) co_return fail(r.error());
    if (*r == 0) co_return fail(got == 0 ? "EOF" : "unexpected EOF");
    got += *r;
  }
  co_return Status{};
}

// data is only a view, so the caller must keep the bytes alive until the coroutine finishes. An
// empty TLS write succeeds without calling OpenSSL.
asio::awaitable<Status> AsyncStream::WriteAll(std::string_view data) {
  auto closedError = [this] { return fail(expired_ ? "i/o timeout" : "write: broken pipe"); };
  if (closed_) co_return closedError();
  if (!ssl_) {
    error_code ec;
    co_await asio::async_write(socket_, asio::buffer(data), asio::redirect_error(kAwait, ec));
    if (!ec) co_return Status{};
    co_return closed_ ? closedError() : fail(errorOf(ec, "write"));
  }
  while (!data.empty()) {
    if (closed_) co_return closedError();
    auto [wrote, err] = tlsWrite(ssl_, data);
    if (wrote > 0) {
      data.remove_prefix(wrote);
      continue;
    }
    if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) {
      if (auto ec = co_await serve(err); ec) co_return closed_ ? closedError() : fail(errorOf(ec, "write"));
      continue;
    }
    if (closed_) co_return closedError();
    if (err == SSL_ERROR_SYSCALL) co_return fail(sysError("write", transport_->writeErrno ? transport_->writeErrno : EPIPE));
    co_return fail(tlsErrorText());
  }
  co_return Status{};
}

Status AsyncStream::attachTls(SSL_CTX* ctx) {
  error_code ec;
  // The TLS transport gets the raw descriptor, and a blocking call on it would hold up every
  // session on the loop.
  socket_.non_blocking(true, ec);
  if (ec) return fail(errorOf(ec, "tls"));
  ssl_ = SSL_new(ctx);
  if (!ssl_) return fail(tlsErrorText());
  transport_ = std::make_unique<TlsSocketTransport>();
  transport_->fd = socket_.native_handle();
  BIO* bio = newTlsSocketBio(*transport_);
  if (!bio) return fail(tlsErrorText());
  // Passing one BIO for both directions hands over a single reference, which SSL_free later
  // releases.
  SSL_set_bio(ssl_, bio, bio);
  // Read what the socket has, several records at once, rather than a header and then a body.
  SSL_set_read_ahead(ssl_, 1);
  SSL_set_mode(ssl_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return {};
}

asio::awaitable<Status> AsyncStream::handshake(bool client) {
  for (;;) {
    if (closed_) co_return fail(expired_ ? "i/o timeout" : "EOF");
    // SSL_get_error also looks at the thread's error queue, so an entry left by another stream on
    // this loop could be taken for a failure of this handshake.
    ERR_clear_error();
    int r = SSL_do_handshake(ssl_);
    if (r == 1) co_return Status{};
    int err = SSL_get_error(ssl_, r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (auto ec = co_await serve(err); ec && !closed_) co_return fail(errorOf(ec, "tls handshake"));
      continue;
    }
    if (closed_) co_return fail(expired_ ? "i/o timeout" : "EOF");
    if (client)
      if (auto failure = tlsVerifyFailure(ssl_); !failure.empty()) co_return fail(failure);
    if (err == SSL_ERROR_SYSCALL)
      co_return fail(transport_->writeErrno ? sysError("tls handshake", transport_->writeErrno) : "EOF");
    // OpenSSL can report a connection cut without close_notify as a protocol error, so this case
    // gets the same "EOF" text as the one above.
    if (err == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
      co_return fail("EOF");
    co_return fail(tlsErrorText());
  }
}

asio::awaitable<Status> AsyncStream::StartTlsClient(TlsClientOptions options) {
  SSL_CTX* ctx = tlsClientContext(options);
  if (!ctx) co_return fail(tlsErrorText());
  Status attached = attachTls(ctx);
  // SSL_new takes its own reference to the context, so this one is dropped whether or not
  // attaching worked.
  SSL_CTX_free(ctx);
  if (!attached) co_return attached;
  setTlsPeerName(ssl_, options);
  SSL_set_connect_state(ssl_);
  if (auto st = co_await handshake(true); !st) co_return st;
  // Set only after a successful handshake, so Verified stays false when that fails or when
  // checking was turned off.
  verified_ = options.verify;
  co_return Status{};
}

asio::awaitable<Status> AsyncStream::StartTlsServer(SSL_CTX* ctx, X509* certificate, EVP_PKEY* key) {
  if (auto st = attachTls(ctx); !st) co_return st;
  // Both calls take their own references, so the caller keeps its own. Without a certificate the
  // key is ignored.
  if (certificate && (SSL_use_certificate(ssl_, certificate) != 1 || SSL_use_PrivateKey(ssl_, key) != 1))
    co_return fail(tlsErrorText());
  SSL_set_accept_state(ssl_);
  co_return co_await handshake(false);
}

void AsyncStream::Close() {
  // Set before the aborted operations resume, so they can tell a deliberate close from a socket
  // error.
  closed_ = true;
  error_code ignored;
  socket_.close(ignored);
}

void AsyncStream::Expire() {
  expired_ = true;
  Close();
}

void AsyncStream::CancelPending() {
  error_code ignored;
  // closed_ stays false, so an interrupted read returns an error and not an end of stream, and
  // later operations can go on.
  socket_.cancel(ignored);
}

void AsyncStream::CloseWrite() {
  error_code ignored;
  socket_.shutdown(Socket::shutdown_send, ignored);
}

std::string AsyncStream::PeerAddress() const {
  error_code ec;
  auto ep = socket_.remote_endpoint(ec);
  // A socket that is closed or not yet connected has no peer, which gives an empty string.
  if (ec) return {};
  return joinHostPort(ep.address().to_string(), std::to_string(ep.port()));
}

}  // namespace ombrix::sidecars
