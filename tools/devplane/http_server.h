#pragma once
// A small HTTP/1.1 server (optionally TLS) on a loopback address: one thread per connection.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "devplane/listen_address.h"

namespace ombrix::devplane {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, matched without regard to case; empty when absent.
std::string findHeader(const HeaderList& headers, std::string_view name);

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  HeaderList headers;  // names as sent, in order
  std::string body;
  std::string header(std::string_view name) const { return findHeader(headers, name); }
  std::string path() const { return target.substr(0, target.find('?')); }
  std::string query() const;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;
  std::string body;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct TlsIdentity {
  std::string certPem;
  std::string keyPem;
};

class HttpServer {
 public:
  // Binds at once; with tls the listener speaks HTTPS only.
  static Result<std::unique_ptr<HttpServer>> Start(const ListenAddress& address, HttpHandler handler,
                                                   std::optional<TlsIdentity> tls = std::nullopt);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  const std::string& host() const;
  // Closes the listener, shuts down every open connection and joins their threads.
  void Stop();

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Query parameter value (percent-decoded, '+' as space); empty when absent.
std::string queryParam(std::string_view query, std::string_view name);
std::string percentDecode(std::string_view text);

}  // namespace ombrix::devplane
