/*
 * Carries one MySQL session between a local client and a remote backend. New waits for the key
 * material and fills in the client side's server settings; Run then signs the client in. The
 * backend is connected inside that sign-in, from LocalClientAuth, so the client gets its OK only
 * when the backend is ready. The client's capabilities and database reach the backend connection
 * through the Proxy's fields. After that a CommandRelay passes commands one at a time.
 */
#include "sidecars/mysql/proxy.h"

#include <charconv>

#include "core/log.h"
#include "sidecars/common/host_port.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/mysql/command_relay.h"
#include "sidecars/mysql/self_signed_cert.h"

namespace ombrix::sidecars::mysql {
namespace {

void debugWithError(std::string_view message, const Error& err, const log::Fields& fields = log::Fields::object()) {
  log::write(log::Level::Debug, message, &err, fields);
}

}  // namespace

class Proxy::LocalClientAuth : public AuthHandler {
 public:
  explicit LocalClientAuth(Proxy& p) : proxy(p) {}

  // Any user name is accepted, but only with an empty password; the backend is given the user and
  // password from settings instead. The plugin is the one the greeting names as default, so a
  // client that keeps to it needs no switch.
  SqlResult<std::optional<Credential>> GetCredential(const std::string& user) override {
    log::debug("MySQL auth: accepting empty password for local client", {{"username", user}});
    return Credential{"", kCachingSha2Password};
  }

  asio::awaitable<SqlStatus> OnAuthSuccess(ServerConn& conn) override {
    // Must be set before connectBackend, which passes it on as the backend's client flags.
    proxy.clientCapabilities = conn.capabilities();
    if (!conn.database().empty()) {
      log::debug("Handling MySQL COM_INIT_DB", {{"database", conn.database()}});
      proxy.database = conn.database();
    }
    if (auto st = co_await proxy.connectBackend(proxy.database); !st) {
      // The cause goes to the log, while the client gets only a general message.
      log::error("Failed to connect to backend", st.error());
      co_return std::unexpected(SqlError{1043, "08S01", "Failed to connect to database"});
    }
    log::info("MySQL connection established", {{"user", conn.user()}, {"database", proxy.database}});
    co_return SqlStatus{};
  }

  void OnAuthFailure(ServerConn& conn, const SqlError& err) override {
    debugWithError("MySQL authentication failed", Error(err.text()), {{"username", conn.user()}});
  }

 private:
  Proxy& proxy;
};

asio::awaitable<Result<std::unique_ptr<Proxy>>> Proxy::New(std::shared_ptr<AsyncStream> localConn, ServerKey& key,
                                                           AsyncSession& session, ProxySettings settings) {
  std::function<bool()> stopping = [&session] { return session.Stopping(); };
  auto material = co_await key.Wait(std::move(stopping));
  if (!material) co_return fail("failed to generate self-signed cert", material.error());

  std::unique_ptr<Proxy> p(new Proxy(session));
  p->mysqlServer.version = "8.0.12";
  p->mysqlServer.collation = kCollationUtf8mb4_0900;
  p->mysqlServer.defaultAuthPlugin = kCachingSha2Password;
  p->mysqlServer.publicKeyPem = (*material)->publicKeyPem;
  p->mysqlServer.privateKey = (*material)->privateKey;
  p->mysqlServer.tls = (*material)->tls;
  // Holds its own copy of the pointer to the key material, so it has to be made before *material
  // is moved into p->key.
  p->mysqlServer.sessionCertificate = [m = *material] { return m->SessionCertificate(); };
  p->mysqlServer.firstMessageWait = settings.firstMessageWait;
  p->key = std::move(*material);
  p->frontendConn = std::move(localConn);
  p->settings = std::move(settings);
  co_return p;
}

// A successful handshake implies that OnAuthSuccess succeeded, and so that backendConn is set
// before the relay uses it.
asio::awaitable<Status> Proxy::Run() {
  LocalClientAuth auth(*this);
  auto conn = co_await ServerConn::Handshake(frontendConn, mysqlServer, auth, settings.connectionId);
  if (!conn) {
    // The client has already been told, so the session ends normally. Without a sent error the
    // connection itself broke, and that is reported as a failure.
    if (conn.error().sent) {
      debugWithError("Creating the client connection resulted in a MySQL error", conn.error().error);
      co_return Status{};
    }
    co_return fail("failed to create client connection", conn.error().error);
  }
  // Signed in on both sides: from here on packets pass as they are. A lost Connector ends the
  // session, so the client reconnects.
  CommandRelay relay((*conn)->packets(), backendConn->packets(), clientCapabilities, backendConn->capabilities(),
                     backendConn->status());
  // A stop is noticed between commands. A relay error ends the loop too, but is only logged, and
  // Run still returns success.
  for (;;) {
    if (session.Stopping()) break;
    if (auto st = co_await relay.RelayCommand(); !st) {
      debugWithError("MySQL connection closed", st.error());
      break;
    }
  }
  co_return Status{};
}

asio::awaitable<Status> Proxy::connectBackend(std::string db) {
  const std::string& remoteAddr = settings.remoteHostname;
  log::debug("Connecting to MySQL backend", {{"addr", remoteAddr}, {"user", settings.username}, {"database", db}});
  BackendOptions o;
  switch (tlsModeOf(settings.tlsConfig)) {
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
  if (!hp) co_return fail("failed to connect to backend", hp.error());
  unsigned port = 0;
  auto [end, ec] = std::from_chars(hp->port.data(), hp->port.data() + hp->port.size(), port);
  // The whole text must be a number: "3306x" parses as 3306 but leaves end before the x. Port 0
  // and ports above 65535 are refused too.
  if (ec != std::errc() || end != hp->port.data() + hp->port.size() || port == 0 || port > 65535)
    co_return fail("failed to connect to backend", Error("address " + remoteAddr + ": invalid port"));
  o.host = hp->host;
  o.port = port;
  o.user = settings.username;
  o.password = settings.password;
  o.database = db;
  // Packets are later relayed unchanged, so the backend has to be asked for the protocol features
  // agreed with the client.
  o.clientFlags = clientCapabilities;
  o.timeout = settings.dialTimeout;
  // Tracked before the dial: a stop ends the dial and the sign-in too.
  auto connectorConn = std::make_shared<AsyncStream>(frontendConn->Executor());
  session.Track(connectorConn);
  auto b = co_await Backend::Connect(std::move(o), std::move(connectorConn));
  if (!b) co_return fail("failed to connect to backend", b.error());
  backendConn = std::move(*b);
  co_return Status{};
}

}  // namespace ombrix::sidecars::mysql
