#pragma once
// One HTTP exchange, and the role of whatever carries it (the default client or a decorator).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/context.h"
#include "core/error.h"

namespace ombrix::api {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// First value of a header, matched without regard to case; empty when absent.
std::string findHeader(const HeaderList& headers, std::string_view name);
// Replaces every value of the header (any case) with this one.
void setHeader(HeaderList& headers, std::string_view name, std::string value);

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  HeaderList headers;
  std::string body;
  Context ctx;
};

struct HttpResponse {
  long status = 0;
  HeaderList headers;
  std::string body;  // already decompressed
  std::string header(std::string_view name) const { return findHeader(headers, name); }
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // An error means no HTTP answer at all; any status is a response.
  virtual Result<HttpResponse> RoundTrip(const HttpRequest& request) = 0;
};

// "host" of "scheme://host[:port]/..." (brackets of an IPv6 literal removed).
std::string urlHost(std::string_view url);

}  // namespace ombrix::api
