/*
 * Stands in for the network behind HttpTransport: each request is stored, then passed to the
 * current handler, which a test may replace between or during calls.
 */
#pragma once
// An in-memory HTTP transport for tests: records requests, answers from a function.
#include <functional>
#include <mutex>
#include <vector>

#include <google/protobuf/message_lite.h>

#include "api/http_transport.h"

namespace ombrix::api::testing {

class FakeTransport : public HttpTransport {
 public:
  using Handler = std::function<Result<HttpResponse>(const HttpRequest&)>;

  explicit FakeTransport(Handler handler = {}) : handler_(std::move(handler)) {}

  Result<HttpResponse> RoundTrip(const HttpRequest& request) override {
    Handler h;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
      // Copied so that it runs without the lock: a handler may call requests() or setHandler(),
      // and concurrent round trips don't wait for each other.
      h = handler_;
    }
    // With no handler set, the caller gets an HTTP 404 response, not a transport error.
    if (!h) return HttpResponse{404, {}, {}};
    return h(request);
  }

  void setHandler(Handler handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }
  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  static HttpResponse proto(const google::protobuf::MessageLite& m) {
    HttpResponse r{200, {{"Content-Type", "application/proto"}}, {}};
    m.SerializeToString(&r.body);
    return r;
  }

 private:
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<HttpRequest> requests_;
};

}  // namespace ombrix::api::testing
