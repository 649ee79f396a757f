#pragma once
// One PostgreSQL session between a local client and the Connector, a coroutine on the client's
// event loop: the startup rewrite, the proxy's own answers to the Connector's password and SCRAM
// requests, then relaying both ways, one coroutine per direction.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "device/client.h"
#include "sidecars/common/async_stream.h"
#include "sidecars/common/scram_client.h"
#include "sidecars/common/stream_writer.h"
#include "sidecars/postgres/codec/async_message_reader.h"
#include "sidecars/postgres/codec/limits.h"
#include "sidecars/postgres/codec/messages.h"
#include "sidecars/postgres/refusal.h"

namespace ombrix::sidecars::postgres {

// True once the server stops; the server also closes the session's streams, which ends the pumps.
using QuitSignal = std::function<bool()>;

// What the proxy makes of one authentication request of the Connector.
struct AuthOutcome {
  std::optional<codec::BackendMessage> toClient;
  // The Connector broke the exchange (a SCRAM step out of order, a forged signature): end the session.
  std::optional<Error> fatal;
};

// The Connector's side of a session: its connection, ready for the startup, and the data-store credentials.
struct Upstream {
  std::shared_ptr<AsyncStream> conn;
  std::string username;
  std::string password;
};
// Sets the Connector's side up; it fails with the text the client is to be told.
using ConnectUpstream = std::function<asio::awaitable<Result<Upstream>>()>;

struct ProxySettings {
  std::string tlsConfig;
  std::string debugConfig;
  std::shared_ptr<device::DeviceTrustClient> deviceInfoClient;
  codec::Limits limits;
  // The client's first messages, all of them, arrive within this, or the connection is closed.
  std::chrono::milliseconds startupWait{10000};
};

class Proxy {
 public:
  // The Connector is dialed only once the client's first message is in (at once for tcp-only).
  Proxy(std::shared_ptr<AsyncStream> clientConn, ConnectUpstream connect, QuitSignal quit, ProxySettings settings);
  ~Proxy();
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  // Runs the session to its end. No error for a stop, a clean close, end of input during the
  // startup, or a client refused because the Connector's side could not be set up.
  asio::awaitable<Status> Run(bool linkedPortUseSmartRouting, std::string resourceName);

  // The "user" rewrite; may extend the data-store user name ("ombrix@X" gives "<user>@X").
  Result<codec::StartupMessage> HandleStartupMessage(const codec::StartupMessage& msg);
  // Answers the Connector's password and SCRAM requests with the data-store credentials; the
  // answers wait in the Connector's writer for the next flush.
  Result<AuthOutcome> HandleBackendAuthMessages(const codec::BackendMessage& msg);

  const std::string& Username() const { return username; }

 private:
  asio::awaitable<Status> connect(ClientWaits waits);
  asio::awaitable<Result<codec::FrontendMessage>> receiveStartupMessage();
  asio::awaitable<Result<codec::FrontendMessage>> handleStartup(bool linkedPortUseSmartRouting,
                                                                const std::string& resourceName);
  asio::awaitable<Status> signDeviceInfo(codec::StartupMessage& out);
  asio::awaitable<Status> relayEncryptionRequest(const codec::FrontendMessage& request);
  asio::awaitable<Status> readClientConn();
  asio::awaitable<Status> readConnectorConn();
  asio::awaitable<Status> handleBackendMessage(const codec::BackendMessage& msg, bool flush);
  asio::awaitable<Status> sendClient(const codec::BackendMessage& m, bool flush);
  asio::awaitable<Status> sendRawClient(char byte);
  Status queueConnector(const codec::FrontendMessage& m);
  Result<AuthOutcome> startSCRAM();
  Result<AuthOutcome> continueSCRAM(const codec::BackendMessage& msg, const std::string& serverFirst);
  Result<AuthOutcome> finishSCRAM(const std::string& serverFinal);

  // The protocol's own roles: the proxy is the server to the local client and a client to the Connector.
  std::shared_ptr<AsyncStream> clientConn;
  codec::AsyncMessageReader clientIn;
  StreamWriter clientOut;
  // The authentication request last sent to the client decides how its next 'p' message reads.
  std::uint32_t clientAuthType = 0;
  std::shared_ptr<AsyncStream> connectorConn;
  std::optional<codec::AsyncMessageReader> connectorIn;
  std::optional<StreamWriter> connectorOut;
  ConnectUpstream connectUpstream;
  bool refused = false;

  std::optional<ScramClient> saslClient;
  std::string username;
  std::string password;
  ProxySettings settings;
  QuitSignal quit;
};

}  // namespace ombrix::sidecars::postgres
