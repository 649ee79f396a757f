#pragma once
// A stand-in Connector for the HTTP sidecar tests: HTTP/1.1 on loopback, plain or TLS,
// recording what each request carried. Paths choose its behaviour (see test_backend.cpp).
#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sidecars/common/tcp_server.h"

namespace ombrix::sidecars::http::testing {

struct SeenRequest {
  std::string method, target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string peer;  // the proxy's end of the connection the request came on
  // First value of a header ("" when absent) and how many lines carry it.
  std::string header(std::string_view name) const;
  int count(std::string_view name) const;
};

// Bytes of the generated bodies, and a running checksum over a body.
inline char patternByte(std::uint64_t i) { return static_cast<char>('a' + i % 23); }
struct Checksum {
  std::uint64_t bytes = 0, hash = 1469598103934665603ull;
  void add(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
    bytes += n;
  }
  std::string text() const { return std::to_string(bytes) + " " + std::to_string(hash); }
};

class Backend {
 public:
  // With a certificate and key the backend speaks TLS; listen "127.0.0.1:0" picks a free port.
  explicit Backend(const std::string& certFile = "", const std::string& keyFile = "",
                   const std::string& listen = "127.0.0.1:0");
  ~Backend();
  int port() const { return server_->port(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
  std::vector<SeenRequest> requests() const;
  void Stop();

 private:
  void serve(std::shared_ptr<Stream> conn, Session& session);
  SSL_CTX* ctx_ = nullptr;
  std::unique_ptr<TcpServer> server_;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

}  // namespace ombrix::sidecars::http::testing
