#pragma once
// libcurl client for the devplane tests: plain HTTP to the API, HTTPS to the sign-in page.
#include <string>

#include <google/protobuf/message_lite.h>

#include "devplane/http_server.h"

namespace ombrix::devplane::testclient {

struct TestRequest {
  TestRequest(std::string method, std::string url, HeaderList headers = {}, std::string body = {},
              std::string caFile = {}, bool insecure = false)
      : method(std::move(method)), url(std::move(url)), headers(std::move(headers)), body(std::move(body)),
        caFile(std::move(caFile)), insecure(insecure) {}
  std::string method;
  std::string url;
  HeaderList headers;
  std::string body;
  std::string caFile;  // trust this certificate for HTTPS
  bool insecure;       // or skip verification
};

struct TestResponse {
  long status = 0;  // 0: no answer (see error)
  std::string body;
  std::string contentType;
  std::string error;
};

TestResponse send(const TestRequest& request);

// A Connect unary call with the protobuf codec.
TestResponse callProto(const std::string& baseUrl, const std::string& serviceMethod,
                       const google::protobuf::MessageLite& request, HeaderList headers = {});

}  // namespace ombrix::devplane::testclient
