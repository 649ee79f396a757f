#include "sidecars/mysql/proxy.h"

#include <charconv>

#include "core/log.h"
#include "sidecars/common/host_port.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/mysql/command_relay.h"

namespace ombrix::sidecars::mysql {
namespace {

void debugWithError(std::string_view message, const Error& err, const log::Fields& fields = log::Fields::object()) {
  log::write(log::Level::Debug, message, &err, fields);
}

}  // namespace

class Proxy::LocalClientAuth : public AuthHandler {
 public:
  explicit LocalClientAuth(Proxy& p) : proxy(p) {}

  SqlResult<std::optional<Credential>> GetCredential(const std::string& user) override {
    log::debug("MySQL auth: accepting empty password for local client", {{"username", user}});
    return Credential{"", kCachingSha2Password};
  }

  SqlStatus OnAuthSuccess(ServerConn& conn) override {
    proxy.clientCapabilities = conn.capabilities();
    if (!conn.database().empty()) {
      log::debug("Handling MySQL COM_INIT_DB", {{"database", conn.database()}});
      proxy.database = conn.database();
    }
    if (auto st = proxy.connectBackend(proxy.database); !st) {
      log::error("Failed to connect to backend", st.error());
      return std::unexpected(SqlError{1043, "08S01", "Failed to connect to database"});
    }
    log::info("MySQL connection established", {{"user", conn.user()}, {"database", proxy.database}});
    return {};
  }

  void OnAuthFailure(ServerConn& conn, const SqlError& err) override {
    debugWithError("MySQL authentication failed", Error(err.text()), {{"username", conn.user()}});
  }

 private:
  Proxy& proxy;
};

Result<std::unique_ptr<Proxy>> NewProxy(std::shared_ptr<Stream> localConn, ServerKey& key, const std::string& remoteHostname,
                                        const std::string& username, const std::string& password,
                                        std::function<bool()> quit, const std::string& tlsConfig,
                                        std::uint32_t connectionId) {
  auto material = key.Wait(quit);
  if (!material) return fail("failed to generate self-signed cert", material.error());

  std::unique_ptr<Proxy> p(new Proxy());
  p->mysqlServer.version = "8.0.12";
  p->mysqlServer.collation = kCollationUtf8mb4_0900;
  p->mysqlServer.defaultAuthPlugin = kCachingSha2Password;
  p->mysqlServer.publicKeyPem = (*material)->publicKeyPem;
  p->mysqlServer.privateKey = (*material)->privateKey;
  p->mysqlServer.tls = (*material)->tls;
  p->key = std::move(*material);
  p->frontendConn = std::move(localConn);
  p->remoteAddr = remoteHostname;
  p->username = username;
  p->password = password;
  p->quit = std::move(quit);
  p->tlsConfig = tlsConfig;
  p->connectionId = connectionId;
  return p;
}

Status Proxy::Run() {
  LocalClientAuth auth(*this);
  auto conn = ServerConn::Handshake(frontendConn, mysqlServer, auth, connectionId);
  if (!conn) {
    if (conn.error().sent) {
      debugWithError("Creating the client connection resulted in a MySQL error", conn.error().error);
      return {};
    }
    return fail("failed to create client connection", conn.error().error);
  }
  // Signed in on both sides: from here on packets pass as they are. A lost Connector ends the
  // session, so the client reconnects.
  CommandRelay relay(frontendConn, backendConn->stream(), clientCapabilities, backendConn->capabilities(),
                     backendConn->status());
  for (;;) {
    if (quit && quit()) break;
    if (auto st = relay.RelayCommand(); !st) {
      debugWithError("MySQL connection closed", st.error());
      break;
    }
  }
  return {};
}

Status Proxy::connectBackend(const std::string& db) {
  log::debug("Connecting to MySQL backend", {{"addr", remoteAddr}, {"user", username}, {"database", db}});
  BackendOptions o;
  switch (tlsModeOf(tlsConfig)) {
    case TlsMode::Disabled:
      log::info("TLS config is set to disabled, skipping TLS");
      o.tls = TlsMode::Disabled;
      break;
    case TlsMode::SkipVerify:
      log::info("TLS config is set to insecure-skip-verify");
      o.tls = TlsMode::SkipVerify;
      break;
    case TlsMode::Verify: {
      auto colon = remoteAddr.rfind(':');
      std::string serverName = colon == std::string::npos ? remoteAddr : remoteAddr.substr(0, colon);
      log::info("TLS config is set to verify", {{"serverName", serverName}});
      o.tls = TlsMode::Verify;
      break;
    }
  }
  auto hp = splitHostPort(remoteAddr);
  if (!hp) return fail("failed to connect to backend", hp.error());
  unsigned port = 0;
  auto [end, ec] = std::from_chars(hp->port.data(), hp->port.data() + hp->port.size(), port);
  if (ec != std::errc() || end != hp->port.data() + hp->port.size() || port == 0 || port > 65535)
    return fail("failed to connect to backend", Error("address " + remoteAddr + ": invalid port"));
  o.host = hp->host;
  o.port = port;
  o.user = username;
  o.password = password;
  o.database = db;
  o.clientFlags = clientCapabilities;
  auto b = Backend::Connect(o);
  if (!b) return fail("failed to connect to backend", b.error());
  std::lock_guard lock(backendMu);
  if (interrupted) (*b)->Interrupt();
  backendConn = std::move(*b);
  return {};
}

void Proxy::Interrupt() {
  std::lock_guard lock(backendMu);
  interrupted = true;
  if (backendConn) backendConn->Interrupt();
}

}  // namespace ombrix::sidecars::mysql
