#pragma once
// The reverse proxy behind the HTTP sidecar: reads requests from one local client,
// forwards each to the Connector with the user's data-store credentials, and streams
// the answer back.
#include <chrono>
#include <memory>

#include "auth/auth.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/common/stream.h"
#include "sidecars/common/tcp_server.h"
#include "sidecars/http/codec/target.h"

namespace ombrix::sidecars::http {

struct ProxyOptions {
  // Reaching the Connector, TLS handshake included.
  std::chrono::milliseconds dialTimeout{30000};
  // Silence allowed before the Connector's answer begins, counted once the request has gone out.
  std::chrono::milliseconds responseHeaderTimeout{30000};
  // The whole head of a connection's first request.
  std::chrono::milliseconds firstRequestWait = kFirstMessageWait;
  // A kept-alive connection between requests, the next head included.
  std::chrono::milliseconds idleWait{60000};
};

class Proxy {
 public:
  Proxy(Target target, std::shared_ptr<auth::Auth> authClient, ProxyOptions options = {});

  // Serves one client connection until it closes, fails, or the server stops.
  void ServeConnection(const std::shared_ptr<Stream>& client, Session& session) const;
  const Target& target() const { return target_; }

 private:
  Target target_;
  std::shared_ptr<auth::Auth> authClient_;
  ProxyOptions options_;
};

}  // namespace ombrix::sidecars::http
