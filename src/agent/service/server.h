#pragma once
// The agent's side of the Ipc service: every handler over the agent's long-lived objects.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "agent/telemetry.h"
#include "agent/update.h"
#include "api/client.h"
#include "auth/auth.h"
#include "credentials/fetchers.h"
#include "device/client.h"
#include "ipc/registry.h"
#include "agent/service/connections.h"
#include "ipc/rpc_server.h"
#include "ipc/types.h"

namespace ombrix::agent::service {

using namespace ipc;  // the records this service answers with

inline constexpr const char* kAnotherAgentRunning = "another Ombrix Desktop agent instance is already running";

struct ServerDeps {
  std::shared_ptr<api::ControlPlaneClient> apiClient;
  std::shared_ptr<auth::Auth> authClient;
  std::shared_ptr<credentials::CredentialFetcher> credClient;
  std::shared_ptr<agent::Telemetry> telemetry;
  std::shared_ptr<agent::Update> updateService;
  std::string version;
  bool isSandboxed = false;
  bool headless = false;
  bool usingApiKey = false;
  // Device facts for the device-information client; null means this machine's.
  std::shared_ptr<const device::SystemFacts> facts;
  // Local proxies by technology ("postgres", "mysql", "mongodb", "http") and client-file editors.
  std::map<std::string, ProxyFactory> proxies;
  // How ContinueAuth waits between polls; tests shorten it.
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
};

class Server {
 public:
  // Fails when another agent already answers on the socket.
  static Result<std::shared_ptr<Server>> New(ServerDeps deps);
  ~Server();

  // Serves until Stop or a socket failure.
  Status StartRpcServer(bool isSandboxed);
  void Stop();

  // What Quit does when the agent is not headless; runs at most once.
  void SetQuitHandler(std::function<void()> quit);
  // Stops every connection the agent made (shutdown).
  Status DisconnectAll();

  std::shared_ptr<Registry> registry() const { return registry_; }
  ConnectionManager& connections() { return *connections_; }

  // Handlers, callable directly in tests.
  Agent GetAgent() const;
  Result<std::vector<ECSContainer>> ListECSContainers(const std::string& resourceId) const;
  Result<std::vector<std::string>> EvaluatePolicy(const nlohmann::json& input) const;
  Status LoggedIn() const;
  bool IsNewVersionAvailable() const;
  Result<Credentials> GetCredentials() const;
  Result<Email> GetEmail() const;
  Result<SignedDeviceInfo> GetSignedDeviceInfo() const;
  Result<Auth> StartAuth() const;
  Status ContinueAuth(const std::string& sessionId) const;
  Result<ContinueAuthResponse> ContinueAuthRaw(const std::string& sessionId) const;
  Result<bool> CheckIfUserIsLoggedIn() const;
  Result<std::string> GetSidecarHostnameByName(const std::string& name) const;
  bool Quit();
  Status SetSecret(const SetSecretRequest& req) const;
  Result<std::string> GetSecret(const std::string& key) const;
  Status DeleteSecret(const std::string& key) const;
  Status SetUser(const User& user) const;
  Status Logout() const;
  Result<DatabaseCredentials> GetDatabaseCredentials() const;
  Result<std::string> GetToken() const;
  bool IsHeadless() const { return deps_.headless; }
  bool IsUsingApiKey() const { return deps_.usingApiKey; }
  Result<ListConnectorS3AccessResponse> ListConnectorS3Access(const ListConnectorS3AccessRequest& req) const;
  Result<ListConnectorS3AccessResponse> ListConnectorS3AccessForAccount(
      const ListConnectorS3AccessForAccountRequest& req) const;
  GetOrgIdResponse GetOrgId() const;

 private:
  explicit Server(ServerDeps deps);
  Status registerHandlers();
  api::Context requestContext() const;
  std::string getOrgId() const;
  ClientConfigurators clientConfigurators();

  ServerDeps deps_;
  std::shared_ptr<device::DeviceTrustClient> deviceInfoClient_;
  std::unique_ptr<ConnectionManager> connections_;
  std::shared_ptr<Registry> registry_;
  std::unique_ptr<RpcServer> rpc_;
  std::mutex quitMu_;
  std::function<void()> quit_;
  bool quitDone_ = false;
};

}  // namespace ombrix::agent::service
