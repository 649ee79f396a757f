#pragma once
// Test peers for the sidecar: a Connector of our own that shows exactly what the proxy sends,
// the server half of each password method, and a device-trust setup whose signatures can be checked.
#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "auth/auth.h"
#include "core/error.h"
#include "device/client.h"
#include "device/test_support.h"
#include "sidecars/common/stream.h"
#include "sidecars/common/tcp_server.h"
#include "sidecars/postgres/pgwire/backend.h"
#include "sidecars/postgres/pgwire/frontend.h"

namespace ombrix::sidecars::postgres::testing {

// The server half of SCRAM-SHA-256, to check the proxy's proof.
class ScramServer {
 public:
  explicit ScramServer(std::string password, std::string salt = "pepper-salt", int iterations = 4096);
  // The server-first message answering the client-first one.
  std::string First(std::string_view clientFirst);
  // "v=<signature>" when the proof verifies.
  Result<std::string> Final(std::string_view clientFinal);
  const std::string& serverNonce() const { return serverNonce_; }
  std::string clientNonce;

 private:
  std::string password_, salt_, serverNonce_ = "srvnonce123", clientFirstBare_, serverFirst_;
  int iterations_;
};

enum class AuthMethod { Trust, Cleartext, MD5, SCRAM };

// Runs the login of `user` on the server role; a wrong answer gets the server's usual error.
Status authenticate(pgwire::Backend& b, AuthMethod method, const std::string& user, const std::string& password);
// ParameterStatus, BackendKeyData and ReadyForQuery, as after a login.
Status sendReady(pgwire::Backend& b);
// Answers each simple query with one row holding its text, until Terminate or end of input.
Status serveQueries(pgwire::Backend& b);

// A server-role TLS context over the test CA's localhost certificate.
SSL_CTX* serverTlsContext(const std::string& certFile, const std::string& keyFile);

// Reads first messages, answering SSLRequests with `sslAnswer` ('S' starts TLS over `tls`),
// until the startup message comes.
Result<pgwire::StartupMessage> acceptStartup(const std::shared_ptr<Stream>& conn, SSL_CTX* tls, char sslAnswer = 'S');

// A Connector on a loopback port that runs `handler` for each connection.
class FakeConnector {
 public:
  using Handler = std::function<void(std::shared_ptr<Stream>)>;
  explicit FakeConnector(Handler handler, std::string host = "127.0.0.1");
  ~FakeConnector();
  std::string address() const;

 private:
  std::string host_;
  std::unique_ptr<TcpServer> server_;
};

// A client's session over the client-role codec.
struct Client {
  std::shared_ptr<Stream> conn;
  std::unique_ptr<pgwire::Frontend> f;

  static Result<Client> Dial(const std::string& address);
  explicit Client(std::shared_ptr<Stream> c) : conn(std::move(c)), f(std::make_unique<pgwire::Frontend>(conn)) {}
  // SSLRequest (answered "N" by the proxy), then the startup; returns the messages up to
  // ReadyForQuery or the first ErrorResponse.
  Result<std::vector<pgwire::BackendMessage>> Login(const std::vector<std::pair<std::string, std::string>>& params,
                                                    bool sslFirst = true);
  // The first column of the single row a simple query returns.
  Result<std::string> QueryOne(const std::string& sql);
};

// A headless secret store with data-store credentials and a fresh device-trust key.
struct DeviceTrust {
  std::shared_ptr<auth::Auth> store;
  device::testing::Key key;
  std::shared_ptr<device::DeviceTrustClient> client;

  DeviceTrust(const std::string& dbUser, const std::string& dbPassword, bool withKey = true);
  // device facts text ":" signature, and the signature verifies over that text.
  bool Verifies(std::string_view parameter) const;
};

}  // namespace ombrix::sidecars::postgres::testing
