/*
 * Turns a plain connection to the Connector into a TLS one by the PostgreSQL exchange: send an
 * SSLRequest, read a one-byte answer, then run the handshake on the same stream. The mode decides
 * beforehand whether anything is sent and whether the certificate is checked. Each failure is
 * logged and returned, and the caller must not go on with the connection after one.
 */
#include "sidecars/postgres/tls_upgrade.h"

#include "core/log.h"
#include "sidecars/common/deadline.h"
#include "sidecars/common/host_port.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/postgres/codec/codec.h"

namespace ombrix::sidecars::postgres {
namespace {

constexpr const char* kConnectFailed = "Failed to connect with remote server";

}  // namespace

asio::awaitable<Status> upgradeToTLS(AsyncStream& connectorConn, std::string remoteHostname, std::string tlsConfig,
                                     std::chrono::milliseconds wait) {
  TlsClientOptions options;
  switch (tlsModeOf(tlsConfig)) {
    case TlsMode::Disabled:
      log::info("TLS config is set to disabled, skipping");
      co_return Status{};
    case TlsMode::SkipVerify:
      log::info("TLS config is set to insecure-skip-verify, skipping");
      // The handshake still runs and the traffic is encrypted; only the certificate check is
      // dropped, so no server name is needed.
      options.verify = false;
      break;
    case TlsMode::Verify: {
      log::info("TLS config is set to verify, verifying");
      auto hp = splitHostPort(remoteHostname);
      if (!hp) {
        log::error(kConnectFailed, hp.error());
        co_return fail(hp.error());
      }
      options.verify = true;
      options.serverName = hp->host;
      break;
    }
  }

  auto request = codec::encode(codec::FrontendMessage(codec::SSLRequest{}));
  if (!request) co_return fail(request.error());
  if (auto st = co_await connectorConn.WriteAll(*request); !st) {
    log::error(kConnectFailed, st.error());
    co_return fail(st.error());
  }
  char answer = 0;
  {
    // The inner scope ends this deadline before the handshake starts its own. With a wait of 10 s,
    // the two phases may together take nearly 20 s.
    Deadline bounded(connectorConn, wait);
    if (auto st = co_await connectorConn.ReadFull(&answer, 1); !st) {
      log::error(kConnectFailed, st.error());
      co_return fail(st.error());
    }
  }
  if (answer != 'S') {
    Error refused(kNotTlsAnswer);
    log::error(kConnectFailed, refused);
    co_return fail(refused);
  }
  Deadline bounded(connectorConn, wait);
  if (auto st = co_await connectorConn.StartTlsClient(options); !st) {
    log::error("Failed to tls handshake with remote server", st.error());
    co_return fail(st.error());
  }
  co_return Status{};
}

}  // namespace ombrix::sidecars::postgres
