#pragma once
// One PostgreSQL session between a local client and the Connector: the startup rewrite, the
// proxy's own answers to the Connector's password and SCRAM requests, then relaying both ways.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "device/client.h"
#include "sidecars/common/scram_client.h"
#include "sidecars/common/stream.h"
#include "sidecars/postgres/codec/backend.h"
#include "sidecars/postgres/codec/frontend.h"

namespace ombrix::sidecars::postgres {

// True once the server stops; it also shuts the session's connections down, which wakes the pumps.
using QuitSignal = std::function<bool()>;

// What the proxy makes of one authentication request of the Connector.
struct AuthOutcome {
  std::optional<codec::BackendMessage> toClient;
  // The Connector broke the exchange (a SCRAM step out of order, a forged signature): end the session.
  std::optional<Error> fatal;
};

class Proxy {
 public:
  Proxy(std::shared_ptr<Stream> clientConn, std::shared_ptr<Stream> connectorConn, std::string username,
        std::string password, QuitSignal quit, std::string tlsConfig, std::string debugConfig,
        std::shared_ptr<device::DeviceTrustClient> deviceInfoClient, codec::Limits limits = {});
  ~Proxy();
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  // Runs the session to its end. No error for a stop, a clean close, or end of input during the startup.
  Status Run(bool linkedPortUseSmartRouting, const std::string& resourceName);

  // The "user" rewrite; may extend the data-store user name ("ombrix@X" gives "<user>@X").
  Result<codec::StartupMessage> HandleStartupMessage(const codec::StartupMessage& msg);
  // Answers the Connector's password and SCRAM requests with the data-store credentials.
  Result<AuthOutcome> HandleBackendAuthMessages(const codec::BackendMessage& msg);

  const std::string& Username() const { return username; }

 private:
  Result<codec::FrontendMessage> handleStartup(bool linkedPortUseSmartRouting, const std::string& resourceName);
  Result<codec::FrontendMessage> relayEncryptionRequest(const codec::FrontendMessage& request);
  Status readClientConn();
  Status readConnectorConn();
  Status handleBackendMessage(const codec::BackendMessage& msg, bool flush);
  Result<AuthOutcome> startSCRAM();
  Result<AuthOutcome> continueSCRAM(const codec::BackendMessage& msg, const std::string& serverFirst);
  Result<AuthOutcome> finishSCRAM(const std::string& serverFinal);

  // The protocol's own roles: the proxy is the server to the local client and a client to the Connector.
  codec::Backend client;
  codec::Frontend connector;
  std::shared_ptr<Stream> clientConn;
  std::shared_ptr<Stream> connectorConn;
  std::optional<ScramClient> saslClient;
  std::shared_ptr<device::DeviceTrustClient> deviceInfoClient;
  std::string username;
  std::string password;
  std::string tlsConfig;
  std::string debugConfig;
  QuitSignal quit;
};

std::unique_ptr<Proxy> NewProxy(std::shared_ptr<Stream> clientConn, std::shared_ptr<Stream> connectorConn,
                                std::string username, std::string password, QuitSignal quit, std::string tlsConfig,
                                std::string debugConfig, std::shared_ptr<device::DeviceTrustClient> deviceInfoClient,
                                codec::Limits limits = {});

}  // namespace ombrix::sidecars::postgres
