/*
 * Two decorators over an HttpTransport copy the request, set identity and client headers on the
 * copy, and send it through one shared function. That function passes only a 200 on as a response;
 * other statuses become fixed error texts, and a transport error is kept unless it shows that the
 * API host failed to resolve. The token variant asks its source for a token on each request,
 * whereas the key variant sends the key it was built with.
 */
#include "api/transports.h"

#include "core/log.h"

namespace ombrix::api {

Result<HttpResponse> wrapRoundTripError(HttpTransport& underlying, const HttpRequest& request,
                                        NetworkProbe& probe) {
  auto response = underlying.RoundTrip(request);
  if (!response) {
    const Error& err = response.error();
    std::string lookup = "lookup " + urlHost(request.url) + ": no such host";
    if (err.contains(lookup)) {
      if (!probe.Reachable()) return fail("you are not connected to the internet");
      return fail("failed to communicate with the Ombrix Control Plane");
    }
    log::error("Failed to make request", err);
    return response;
  }
  switch (response->status) {
    case 200:
      return response;
    case 401:
      return fail("secret not found in keyring");
    case 404:
      return fail("not found");
    default:
      log::error("Status is not 200: " + std::to_string(response->status),
                 log::Fields{{"status", response->status}});
      return fail("internal error");
  }
}

TokenTransport::TokenTransport(std::shared_ptr<HttpTransport> underlying, std::string version,
                               std::shared_ptr<TokenSource> authClient, std::shared_ptr<NetworkProbe> probe)
    : underlyingTransport_(std::move(underlying)),
      version_(std::move(version)),
      authClient_(std::move(authClient)),
      probe_(std::move(probe)) {}

Result<HttpResponse> TokenTransport::RoundTrip(const HttpRequest& request) {
  auto token = authClient_->GetToken();
  if (!token) return fail(token.error());
  // The request is const, so the headers go on a copy; the caller's object keeps its own.
  HttpRequest decorated = request;
  setHeader(decorated.headers, "X-Ombrix-Auth-Token", std::move(*token));
  setHeader(decorated.headers, "X-Ombrix-Client-Version", version_);
  setHeader(decorated.headers, "X-Ombrix-Client-Platform", kClientPlatform);
  return wrapRoundTripError(*underlyingTransport_, decorated, *probe_);
}

ApiKeyTransport::ApiKeyTransport(std::shared_ptr<HttpTransport> underlying, std::string version,
                                 std::string apiKey, std::shared_ptr<NetworkProbe> probe)
    : underlyingTransport_(std::move(underlying)),
      version_(std::move(version)),
      apiKey_(std::move(apiKey)),
      probe_(std::move(probe)) {}

Result<HttpResponse> ApiKeyTransport::RoundTrip(const HttpRequest& request) {
  HttpRequest decorated = request;
  setHeader(decorated.headers, "X-API-Key", apiKey_);
  setHeader(decorated.headers, "X-Ombrix-Client-Version", version_);
  setHeader(decorated.headers, "X-Ombrix-Client-Platform", kClientPlatform);
  return wrapRoundTripError(*underlyingTransport_, decorated, *probe_);
}

}  // namespace ombrix::api
