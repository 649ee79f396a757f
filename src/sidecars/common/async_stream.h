#pragma once
// A TCP connection on an event loop, plain or TLS (client or server side, upgraded in place).
// Only coroutines of the stream's own loop use it: at most one read and one write at a time,
// which may overlap (one coroutine per direction). Close ends both at once.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "sidecars/common/tls_client.h"
#include "sidecars/common/tls_socket_bio.h"

namespace ombrix::sidecars {

namespace asio = boost::asio;

class AsyncStream {
 public:
  using Socket = asio::ip::tcp::socket;

  // Takes a connected socket.
  explicit AsyncStream(Socket socket);
  // Not connected yet: Connect dials it. A stream that exists before its dial lets a stop end the dial too.
  explicit AsyncStream(const asio::any_io_executor& executor);
  ~AsyncStream();
  AsyncStream(const AsyncStream&) = delete;
  AsyncStream& operator=(const AsyncStream&) = delete;

  // Dials host:port (names resolved, IPv6 in brackets) within the timeout; texts as Stream::Dial's.
  asio::awaitable<Status> Connect(std::string hostPort, std::chrono::milliseconds timeout);

  // Some bytes, or 0 at end of stream (also once closed).
  asio::awaitable<Result<std::size_t>> ReadSome(char* buf, std::size_t n);
  // "EOF" when the stream ends before the first byte, "unexpected EOF" after it.
  asio::awaitable<Status> ReadFull(char* buf, std::size_t n);
  // The whole buffer; the caller gathers a reply first so it leaves in one send (one TLS write).
  asio::awaitable<Status> WriteAll(std::string_view data);

  asio::awaitable<Status> StartTlsClient(TlsClientOptions options);
  // The context is shared, not taken. A certificate and key given here are offered in place of
  // the context's, for a session that has one of its own.
  asio::awaitable<Status> StartTlsServer(SSL_CTX* ctx, X509* certificate = nullptr, EVP_PKEY* key = nullptr);
  bool IsTls() const { return ssl_ != nullptr; }
  // The peer's certificate was checked against trusted roots and the server name.
  bool Verified() const { return verified_; }

  // Ends every pending and later operation: reads see the end of the stream, writes fail.
  void Close();
  // Close because a time limit passed: failures read "i/o timeout".
  void Expire();
  // Ends the pending operations but keeps the connection, for a wait that may give up and still answer.
  void CancelPending();
  // Half-close: tells the peer no more data follows (no TLS close_notify: that would need the read side).
  void CloseWrite();

  const asio::any_io_executor& Executor() const { return executor_; }
  Socket& Lowest() { return socket_; }
  std::string PeerAddress() const;

 private:
  Error errorOf(const boost::system::error_code& ec, std::string_view what) const;
  // Does what TLS asked for (SSL_ERROR_WANT_READ or _WRITE): more bytes off the socket, or
  // room to write. An error here ends the TLS operation with it.
  asio::awaitable<boost::system::error_code> serve(int sslError);
  asio::awaitable<Status> handshake(bool client);
  Status attachTls(SSL_CTX* ctx);

  asio::any_io_executor executor_;
  Socket socket_;
  std::unique_ptr<TlsSocketTransport> transport_;
  SSL* ssl_ = nullptr;
  bool tlsReading_ = false;  // a read off the socket for TLS is under way
  bool verified_ = false;
  bool closed_ = false;
  bool expired_ = false;
};

}  // namespace ombrix::sidecars
