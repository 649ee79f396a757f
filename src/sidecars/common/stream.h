#pragma once
// A TCP connection, plain or TLS, that one thread may read while another writes and that
// any thread can wake (Shutdown) so sessions end promptly when their server stops.
#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "sidecars/common/error_text.h"
#include "sidecars/common/tls_client.h"

namespace ombrix::sidecars {

class Stream {
 public:
  // Takes ownership of a connected socket.
  explicit Stream(int fd);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Dials host:port (host names resolved; IPv6 in brackets) within the timeout.
  static Result<std::shared_ptr<Stream>> Dial(std::string_view hostPort, std::chrono::milliseconds timeout);

  // Some bytes, or 0 at end of stream.
  Result<std::size_t> ReadSome(char* buf, std::size_t n);
  // "EOF" when the peer closed before the first byte, "unexpected EOF" after it.
  Status ReadFull(char* buf, std::size_t n);
  Status WriteAll(std::string_view data);

  // Waits for readable data at most this long (nullopt: no limit) in the reads that follow.
  void SetReadTimeout(std::optional<std::chrono::milliseconds> timeout);
  // Reads (and a TLS handshake) fail with "i/o timeout" from this point on, however the bytes trickle in.
  void SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);

  Status StartTlsClient(const TlsClientOptions& options);
  Status StartTlsServer(SSL_CTX* ctx);
  bool IsTls() const { return ssl_ != nullptr; }
  // The peer's certificate was checked against trusted roots and the server name.
  bool Verified() const { return verified_; }

  // Wakes every blocked reader and writer; later operations fail.
  void Shutdown();
  // Half-close: tells the peer no more data follows.
  void CloseWrite();
  int fd() const { return fd_; }
  std::string PeerAddress() const;

 private:
  enum class Want { Read, Write };
  Status waitFor(Want want, std::optional<std::chrono::milliseconds> timeout);
  std::optional<std::chrono::milliseconds> readWait();
  Status handshake(bool client);

  int fd_;
  SSL* ssl_ = nullptr;
  bool verified_ = false;
  std::mutex sslMu_;  // SSL objects are not safe for concurrent calls
  std::optional<std::chrono::milliseconds> readTimeout_;
  std::optional<std::chrono::steady_clock::time_point> readDeadline_;
  std::mutex timeoutMu_;
};

}  // namespace ombrix::sidecars
