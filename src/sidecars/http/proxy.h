#pragma once
// The reverse proxy behind the HTTP sidecar: reads requests from one local client,
// forwards each to the Connector with the user's data-store credentials, and streams
// the answer back. Each connection is a coroutine on an event loop.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "auth/auth.h"
#include "sidecars/common/async_server.h"
#include "sidecars/common/async_stream.h"
#include "sidecars/common/sidecar.h"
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
  asio::awaitable<void> ServeConnection(std::shared_ptr<AsyncStream> client, AsyncSession& session) const;
  const Target& target() const { return target_; }

 private:
  Target target_;
  std::shared_ptr<auth::Auth> authClient_;
  ProxyOptions options_;
};

}  // namespace ombrix::sidecars::http
