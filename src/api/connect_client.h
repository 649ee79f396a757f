#pragma once
// Unary calls of the Connect protocol with the proto codec.
#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/message_lite.h>

#include "api/context.h"
#include "api/http_transport.h"
#include "core/error.h"

namespace ombrix::api {

inline constexpr const char* kProtoPackage = "desktop.api.v1";

class ConnectClient {
 public:
  // Trailing "/" of the base URL are dropped.
  ConnectClient(std::shared_ptr<HttpTransport> transport, std::string baseUrl);

  // POST <base>/desktop.api.v1.<service>/<method>. A non-200 answer that reaches
  // this layer is read as a Connect error ("code: message").
  Status Unary(const Context& ctx, std::string_view service, std::string_view method,
               const google::protobuf::MessageLite& request, google::protobuf::MessageLite& response) const;

  template <class Response, class Request>
  Result<Response> Call(const Context& ctx, std::string_view service, std::string_view method,
                        const Request& request) const {
    Response response;
    if (auto st = Unary(ctx, service, method, request, response); !st) return std::unexpected(st.error());
    return response;
  }

  const std::string& baseUrl() const { return baseUrl_; }

 private:
  std::shared_ptr<HttpTransport> transport_;
  std::string baseUrl_;
};

// The Connect error text of a non-200 answer: its JSON body's code and message,
// or, when the body is not a Connect error, a code derived from the status.
Error connectErrorFromResponse(long status, std::string_view body);

}  // namespace ombrix::api
