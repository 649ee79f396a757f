#pragma once
// The default HTTP client: libcurl, honouring the proxy variables, accepting compressed answers.
#include <cstddef>

#include "api/http_transport.h"

namespace ombrix::api {

class CurlTransport : public HttpTransport {
 public:
  static constexpr std::size_t kDefaultMaxBody = 64u << 20;

  explicit CurlTransport(std::size_t maxBodyBytes = kDefaultMaxBody);
  // Safe for concurrent use: every exchange has its own handle.
  Result<HttpResponse> RoundTrip(const HttpRequest& request) override;

 private:
  std::size_t maxBody_;
};

// Error text of a failed exchange; a failed name lookup reads
// "dial tcp: lookup <host>: no such host" so callers can recognise it.
std::string describeCurlFailure(int curlCode, std::string_view host, std::string_view detail);

}  // namespace ombrix::api
