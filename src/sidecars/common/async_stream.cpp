#include "sidecars/common/async_stream.h"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstring>
#include <vector>

#include "sidecars/common/deadline.h"
#include "sidecars/common/error_text.h"
#include "sidecars/common/host_port.h"
#include "sidecars/common/offload.h"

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
    if (ai->ai_addrlen > sizeof(sockaddr_in6)) continue;
    asio::ip::tcp::endpoint ep;
    std::memcpy(ep.data(), ai->ai_addr, ai->ai_addrlen);
    out.endpoints.push_back(ep);
  }
  ::freeaddrinfo(res);
  return out;
}

bool isEnd(const error_code& ec) {
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return true;
  // A TLS peer that closes without close_notify is common; it is the end all the same.
  return ec.category() == asio::error::get_ssl_category() &&
         ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

void noDelay(AsyncStream::Socket& s) {
  error_code ignored;
  s.set_option(asio::ip::tcp::no_delay(true), ignored);
}

}  // namespace

AsyncStream::AsyncStream(Socket socket) : executor_(socket.get_executor()), socket_(std::move(socket)) {
  noDelay(socket_);
}

AsyncStream::AsyncStream(const asio::any_io_executor& executor) : executor_(executor), socket_(executor) {}

AsyncStream::~AsyncStream() = default;

Error AsyncStream::errorOf(const error_code& ec, std::string_view what) const {
  if (expired_) return Error("i/o timeout");
  if (ec.category() == asio::error::get_ssl_category()) return Error(tlsErrorText(static_cast<unsigned long>(ec.value())));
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
      noDelay(socket_);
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

asio::awaitable<Result<std::size_t>> AsyncStream::ReadSome(char* buf, std::size_t n) {
  if (closed_) co_return expired_ ? Result<std::size_t>(fail("i/o timeout")) : std::size_t{0};
  error_code ec;
  std::size_t got = tls_ ? co_await tls_->async_read_some(asio::buffer(buf, n), asio::redirect_error(kAwait, ec))
                         : co_await socket_.async_read_some(asio::buffer(buf, n), asio::redirect_error(kAwait, ec));
  if (!ec) co_return got;
  if (expired_) co_return fail("i/o timeout");
  if (closed_ || isEnd(ec)) co_return std::size_t{0};
  co_return fail(errorOf(ec, "read"));
}

asio::awaitable<Status> AsyncStream::ReadFull(char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    auto r = co_await ReadSome(buf + got, n - got);
    if (!r) co_return fail(r.error());
    if (*r == 0) co_return fail(got == 0 ? "EOF" : "unexpected EOF");
    got += *r;
  }
  co_return Status{};
}

asio::awaitable<Status> AsyncStream::WriteAll(std::string_view data) {
  if (closed_) co_return fail(expired_ ? "i/o timeout" : "write: broken pipe");
  error_code ec;
  if (tls_) co_await asio::async_write(*tls_, asio::buffer(data), asio::redirect_error(kAwait, ec));
  else co_await asio::async_write(socket_, asio::buffer(data), asio::redirect_error(kAwait, ec));
  if (!ec) co_return Status{};
  if (closed_ && !expired_) co_return fail("write: broken pipe");
  co_return fail(errorOf(ec, "write"));
}

asio::awaitable<Status> AsyncStream::StartTlsClient(TlsClientOptions options) {
  SSL_CTX* ctx = tlsClientContext(options);
  if (!ctx) co_return fail(tlsErrorText());
  try {
    tlsContext_ = std::make_unique<asio::ssl::context>(ctx);
    tls_ = std::make_unique<asio::ssl::stream<Socket&>>(socket_, *tlsContext_);
  } catch (const boost::system::system_error&) {
    co_return fail(tlsErrorText());
  }
  setTlsPeerName(tls_->native_handle(), options);
  error_code ec;
  co_await tls_->async_handshake(asio::ssl::stream_base::client, asio::redirect_error(kAwait, ec));
  if (ec) {
    if (expired_) co_return fail("i/o timeout");
    if (auto failure = tlsVerifyFailure(tls_->native_handle()); !failure.empty()) co_return fail(failure);
    if (closed_ || isEnd(ec)) co_return fail("EOF");
    co_return fail(errorOf(ec, "tls handshake"));
  }
  verified_ = options.verify;
  co_return Status{};
}

asio::awaitable<Status> AsyncStream::StartTlsServer(SSL_CTX* ctx, X509* certificate, EVP_PKEY* key) {
  SSL_CTX_up_ref(ctx);
  try {
    tlsContext_ = std::make_unique<asio::ssl::context>(ctx);
    tls_ = std::make_unique<asio::ssl::stream<Socket&>>(socket_, *tlsContext_);
  } catch (const boost::system::system_error&) {
    co_return fail(tlsErrorText());
  }
  if (certificate && (SSL_use_certificate(tls_->native_handle(), certificate) != 1 ||
                      SSL_use_PrivateKey(tls_->native_handle(), key) != 1))
    co_return fail(tlsErrorText());
  error_code ec;
  co_await tls_->async_handshake(asio::ssl::stream_base::server, asio::redirect_error(kAwait, ec));
  if (ec) {
    if (closed_ || isEnd(ec)) co_return fail(expired_ ? "i/o timeout" : "EOF");
    co_return fail(errorOf(ec, "tls handshake"));
  }
  co_return Status{};
}

void AsyncStream::Close() {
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
  socket_.cancel(ignored);
}

void AsyncStream::CloseWrite() {
  error_code ignored;
  socket_.shutdown(Socket::shutdown_send, ignored);
}

std::string AsyncStream::PeerAddress() const {
  error_code ec;
  auto ep = socket_.remote_endpoint(ec);
  if (ec) return {};
  return joinHostPort(ep.address().to_string(), std::to_string(ep.port()));
}

}  // namespace ombrix::sidecars
