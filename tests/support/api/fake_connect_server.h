#pragma once
// A loopback HTTP server for tests of the control-plane client: records every
// request and answers from a script.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <google/protobuf/message_lite.h>

namespace ombrix::api::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
  template <class Message>
  Message as() const {
    Message m;
    m.ParseFromString(body);
    return m;
  }
};

struct FakeResponse {
  int status = 200;
  std::string contentType = "application/proto";
  std::string body;
  bool gzip = false;
};

FakeResponse protoReply(const google::protobuf::MessageLite& message);
FakeResponse connectError(int status, const std::string& code, const std::string& message);

class FakeConnectServer {
 public:
  using Handler = std::function<FakeResponse(const RecordedRequest&)>;

  FakeConnectServer();
  ~FakeConnectServer();
  FakeConnectServer(const FakeConnectServer&) = delete;
  FakeConnectServer& operator=(const FakeConnectServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const;
  // Answers requests to this path ("/desktop.api.v1.X/Y"); unknown paths get 404.
  void on(const std::string& path, Handler handler);
  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

std::string gzipCompress(const std::string& data);

}  // namespace ombrix::api::testing
