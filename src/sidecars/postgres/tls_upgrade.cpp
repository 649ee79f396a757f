#include "sidecars/postgres/tls_upgrade.h"

#include "core/log.h"
#include "sidecars/common/host_port.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/postgres/codec/codec.h"

namespace ombrix::sidecars::postgres {
namespace {

constexpr const char* kConnectFailed = "Failed to connect with remote server";

// Clears the bound on reads once the exchange is over, whatever its outcome.
struct ReadTimeoutScope {
  Stream& s;
  ReadTimeoutScope(Stream& stream, std::chrono::milliseconds wait) : s(stream) { s.SetReadTimeout(wait); }
  ~ReadTimeoutScope() { s.SetReadTimeout(std::nullopt); }
};

}  // namespace

Result<std::shared_ptr<Stream>> upgradeToTLS(std::shared_ptr<Stream> connectorConn, const std::string& remoteHostname,
                                             const std::string& tlsConfig, std::chrono::milliseconds wait) {
  TlsClientOptions options;
  switch (tlsModeOf(tlsConfig)) {
    case TlsMode::Disabled:
      log::info("TLS config is set to disabled, skipping");
      return connectorConn;
    case TlsMode::SkipVerify:
      log::info("TLS config is set to insecure-skip-verify, skipping");
      options.verify = false;
      break;
    case TlsMode::Verify: {
      log::info("TLS config is set to verify, verifying");
      auto hp = splitHostPort(remoteHostname);
      if (!hp) {
        log::error(kConnectFailed, hp.error());
        return fail(hp.error());
      }
      options.verify = true;
      options.serverName = hp->host;
      break;
    }
  }

  auto request = codec::encode(codec::FrontendMessage(codec::SSLRequest{}));
  if (!request) return fail(request.error());
  if (auto st = connectorConn->WriteAll(*request); !st) {
    log::error(kConnectFailed, st.error());
    return fail(st.error());
  }
  ReadTimeoutScope bounded(*connectorConn, wait);
  char answer = 0;
  if (auto st = connectorConn->ReadFull(&answer, 1); !st) {
    log::error(kConnectFailed, st.error());
    return fail(st.error());
  }
  if (answer != 'S') {
    Error refused(kNotTlsAnswer);
    log::error(kConnectFailed, refused);
    return fail(refused);
  }
  if (auto st = connectorConn->StartTlsClient(options); !st) {
    log::error("Failed to tls handshake with remote server", st.error());
    return fail(st.error());
  }
  return connectorConn;
}

}  // namespace ombrix::sidecars::postgres
