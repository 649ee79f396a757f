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
#include "scram/scram_server.h"
#include "sidecars/common/async_stream.h"
#include "sidecars/common/stream.h"
#include "sidecars/common/tcp_server.h"
#include "sidecars/postgres/codec/backend.h"
#include "sidecars/postgres/codec/frontend.h"

namespace ombrix::sidecars::postgres::testing {

// The server half of SCRAM-SHA-256, to check the proxy's proof: the proxy leaves the user name
// to the startup message.
Result<ScramServer> scramServer(const std::string& password);

enum class AuthMethod { Trust, Cleartext, MD5, SCRAM };

// Runs the login of `user` on the server role; a wrong answer gets the server's usual error.
Status authenticate(codec::Backend& b, AuthMethod method, const std::string& user, const std::string& password);
// ParameterStatus, BackendKeyData and ReadyForQuery, as after a login.
Status sendReady(codec::Backend& b);
// Answers each simple query with one row holding its text, until Terminate or end of input.
Status serveQueries(codec::Backend& b);

// A server-role TLS context over the test CA's localhost certificate.
SSL_CTX* serverTlsContext(const std::string& certFile, const std::string& keyFile);

// Reads first messages, answering SSLRequests with `sslAnswer` ('S' starts TLS over `tls`),
// until the startup message comes.
Result<codec::StartupMessage> acceptStartup(const std::shared_ptr<Stream>& conn, SSL_CTX* tls, char sslAnswer = 'S');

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
  std::unique_ptr<codec::Frontend> f;

  static Result<Client> Dial(const std::string& address);
  explicit Client(std::shared_ptr<Stream> c) : conn(std::move(c)), f(std::make_unique<codec::Frontend>(conn)) {}
  // SSLRequest (answered "N" by the proxy), then the startup; returns the messages up to
  // ReadyForQuery or the first ErrorResponse.
  Result<std::vector<codec::BackendMessage>> Login(const std::vector<std::pair<std::string, std::string>>& params,
                                                    bool sslFirst = true);
  // The first column of the single row a simple query returns.
  Result<std::string> QueryOne(const std::string& sql);
};

// Both ends of one loopback TCP connection: the test's, and the proxy's on an event loop.
std::pair<std::shared_ptr<Stream>, std::shared_ptr<AsyncStream>> loopbackPair(asio::io_context& loop);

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
