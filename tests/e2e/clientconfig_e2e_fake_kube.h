#pragma once
// Test-only: a Kubernetes API server of ours on 127.0.0.1, just enough for `kubectl get --raw
// /version`. It speaks HTTPS directly and also behind an HTTP CONNECT tunnel: the cluster's
// address names the resource in front of the Connector's host ("k8s1.127.0.0.1:port"), which
// no resolver here knows, so kubectl reaches it through HTTPS_PROXY pointing at this same port
// and no name is ever looked up beyond the machine.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/ssl.h>

namespace ombrix::e2e {

class FakeKubeApiServer {
 public:
  struct Request {
    std::string tunnelTarget;  // the CONNECT target, empty for a direct connection
    std::string method, path, authorization;
    int status = 0;  // what we answered
  };

  // acceptToken decides whether a bearer token is valid; anything else gets 401.
  FakeKubeApiServer(const std::string& certFile, const std::string& keyFile,
                    std::function<bool(const std::string& token)> acceptToken);
  ~FakeKubeApiServer();
  FakeKubeApiServer(const FakeKubeApiServer&) = delete;
  FakeKubeApiServer& operator=(const FakeKubeApiServer&) = delete;

  // 0 when it could not start.
  int port() const { return port_; }
  std::vector<Request> requests() const;

  // The body of every answer to ".../version".
  static const std::string kVersionBody;

 private:
  void acceptLoop();
  void serve(int fd);
  void record(Request r);
  // The record of one request (head: request line and headers) and the bytes to answer.
  std::pair<Request, std::string> answerTo(const std::string& head, const std::string& tunnel) const;

  SSL_CTX* ctx_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::function<bool(const std::string&)> acceptToken_;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  mutable std::mutex mu_;
  std::vector<std::thread> sessions_;
  std::vector<int> sessionFds_;
  std::vector<Request> requests_;
};

}  // namespace ombrix::e2e
