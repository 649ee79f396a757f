#pragma once
// The agent's typed access to the control plane.
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "api/browser_opener.h"
#include "api/context.h"
#include "api/http_transport.h"
#include "api/records.h"
#include "api/service_clients.h"
#include "api/session_store.h"
#include "api/policyengine/input.h"
#include "core/error.h"
#include "core/settings.h"

namespace ombrix::api {

// The MFA calls and the server TLS setting never wait longer than this.
inline constexpr std::chrono::seconds kOwnTimeout{10};
inline constexpr int32_t kECSContainerPageSize = 1000;

// What the browser sign-in needs from the outside world; tests replace it.
struct LoginHooks {
  std::shared_ptr<BrowserOpener> opener;                          // default: xdg-open
  std::function<void(std::chrono::steady_clock::duration)> sleep;  // default: sleep_for
  std::function<std::chrono::steady_clock::time_point()> now;      // default: steady clock
  std::ostream* out = nullptr;                                     // default: standard output
};

struct ClientConfig {
  std::string apiUrl;
  std::string webUrl;
  // Carries the sign-in service's calls: no identity, no error translation.
  // Default: a fresh libcurl client.
  std::shared_ptr<HttpTransport> authTransport;
  LoginHooks login;

  static ClientConfig FromSettings(const Settings& s);
};

class ControlPlaneClient {
 public:
  // `transport` carries every service but sign-in (a TokenTransport or ApiKeyTransport).
  ControlPlaneClient(std::shared_ptr<HttpTransport> transport, bool usingApiKey,
                     std::shared_ptr<SessionStore> authClient, ClientConfig config);

  Result<AuthSession> StartAuth(const Context& ctx) const;
  Result<AuthProgress> ContinueAuth(const Context& ctx, const std::string& sessionId) const;
  // Browser sign-in; blocks for up to about five minutes.
  bool Login() const;
  Status Logout() const;
  // False without error when not signed in or rejected.
  Result<bool> GetAuthStatus(const Context& ctx) const;
  Result<v1::User> GetAuthenticatedUser(const Context& ctx) const;
  Result<DbToken> GetDbToken(const Context& ctx) const;
  Result<std::string> GetSshKey(const Context& ctx) const;
  Result<std::string> GetDeviceTrustPrivateKey(const Context& ctx, const std::string& deviceId) const;
  Result<std::string> GetSidecarHostnameByName(const Context& ctx, const std::string& name) const;
  Result<std::string> GetConnectorTLSCertCABundle(const Context& ctx) const;
  Result<std::string> GetServerTLSConfig(const Context& ctx) const;
  Result<std::vector<v1::MFAChallenge>> ListMFAChallenges(const Context& ctx) const;
  Status UpdateMFAChallengeToCompleted(const Context& ctx, const std::string& challengeId) const;
  Status UpdateMFAChallengeToFailed(const Context& ctx, const std::string& challengeId,
                                    const std::string& message) const;
  // Names of the triggered policy actions, in answer order.
  Result<std::vector<std::string>> Evaluate(const Context& ctx,
                                            const policyengine::RequestPolicyEvaluationInput& input) const;
  Result<ResourcePage> ListResources(const Context& ctx, const std::string& cursor, const std::string& order,
                                     int32_t limit) const;
  Result<Resource> GetResource(const Context& ctx, const std::string& name) const;
  Result<ECSContainerPage> ListECSContainers(const Context& ctx, const std::string& resourceId,
                                             const std::string& cursor, const std::string& order) const;
  Result<std::vector<ConnectorS3Access>> ListConnectorS3Access(const Context& ctx,
                                                               const std::string& bucketName) const;
  Result<std::vector<ConnectorS3Access>> ListConnectorS3AccessForAccount(const Context& ctx,
                                                                         const std::string& accountId,
                                                                         const std::string& accountName) const;
  bool IsUsingApiKey() const { return usingApiKey_; }

 private:
  std::shared_ptr<const PolicyServiceClient> policy_;
  std::shared_ptr<const ResourceServiceClient> resource_;
  std::shared_ptr<const SidecarServiceClient> sidecar_;
  std::shared_ptr<const AccessServiceClient> access_;
  std::shared_ptr<const SettingsServiceClient> settings_;
  std::shared_ptr<const DeviceTrustServiceClient> deviceTrust_;
  std::shared_ptr<const FeatureFlagsServiceClient> featureFlags_;
  std::shared_ptr<const MFAServiceClient> mfa_;
  std::shared_ptr<const AuthServiceClient> auth_;
  std::shared_ptr<SessionStore> authClient_;
  bool usingApiKey_;
  std::string webUrl_;
  LoginHooks login_;
};

// The agent's client: an API key when one is given, else the stored sign-in token;
// URLs and the internet probe from the deployment settings.
ControlPlaneClient newClient(std::shared_ptr<SessionStore> authClient, const std::string& apiKey,
                             const Settings& s = settings());

// The transports newClient uses, for callers that assemble their own.
std::shared_ptr<HttpTransport> newTokenTransport(std::shared_ptr<TokenSource> authClient, const Settings& s);
std::shared_ptr<HttpTransport> newApiKeyTransport(const std::string& apiKey, const Settings& s);

// The API record of one resource message.
Resource resourceFromMessage(const v1::Resource& m);

}  // namespace ombrix::api
