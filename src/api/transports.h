#pragma once
// Request decoration: the caller's identity and the client headers, with the
// control plane's HTTP failures turned into the texts the rest of the program knows.
#include <memory>
#include <string>

#include "api/http_transport.h"
#include "api/network_probe.h"
#include "api/session_store.h"

namespace ombrix::api {

inline constexpr const char* kClientPlatform = "desktop";

// Sends through `underlying` and translates: 401 → "secret not found in keyring",
// 404 → "not found", other non-200 → "internal error"; a failed lookup of the API
// host asks `probe` whether the internet is there at all.
Result<HttpResponse> wrapRoundTripError(HttpTransport& underlying, const HttpRequest& request,
                                        NetworkProbe& probe);

class TokenTransport : public HttpTransport {
 public:
  TokenTransport(std::shared_ptr<HttpTransport> underlying, std::string version,
                 std::shared_ptr<TokenSource> authClient, std::shared_ptr<NetworkProbe> probe);
  // No token, no request: the token's error is returned before anything is sent.
  Result<HttpResponse> RoundTrip(const HttpRequest& request) override;

 private:
  std::shared_ptr<HttpTransport> underlyingTransport_;
  std::string version_;
  std::shared_ptr<TokenSource> authClient_;
  std::shared_ptr<NetworkProbe> probe_;
};

class ApiKeyTransport : public HttpTransport {
 public:
  ApiKeyTransport(std::shared_ptr<HttpTransport> underlying, std::string version, std::string apiKey,
                  std::shared_ptr<NetworkProbe> probe);
  Result<HttpResponse> RoundTrip(const HttpRequest& request) override;

 private:
  std::shared_ptr<HttpTransport> underlyingTransport_;
  std::string version_;
  std::string apiKey_;
  std::shared_ptr<NetworkProbe> probe_;
};

}  // namespace ombrix::api
