/*
 * Answers the agent's local RPC calls by joining the control-plane client, the auth store, the
 * credential files and the connection manager. Server::New checks that no other agent answers on
 * the socket, builds the server and registers its handlers; StartRpcServer then opens the socket
 * and serves them. A sign-in runs from StartAuth through ContinueAuth, which stores the session
 * and calls LoggedIn to fetch credentials and keys. Connection calls go to the connection manager,
 * which comes back to this server for the username and organisation that an SSH entry needs.
 */
#include "agent/service/server.h"

#include <thread>

#include "core/request_timeout.h"
#include "auth/keys.h"
#include "core/log.h"
#include "clientconfig/kubernetes.h"
#include "clientconfig/ssh.h"
#include "credentials/aws_files.h"
#include "credentials/ssh_key_file.h"
#include "agent/device_client.h"
#include "ipc/methods.h"
#include "ipc/transport.h"

namespace ombrix::agent::service {
namespace {

constexpr auto kSingleInstanceProbe = std::chrono::seconds(1);
// The timeout messages in ContinueAuth spell out this value as 30 seconds, so change them
// together.
constexpr auto kContinueAuthWindow = std::chrono::seconds(30);
constexpr auto kContinueAuthErrorWait = std::chrono::seconds(5);
constexpr auto kContinueAuthPollWait = std::chrono::seconds(1);

// Fields are filled by position, so their order must follow the declaration of the ipc record.
std::vector<ECSContainer> toIpc(const std::vector<api::ECSContainer>& in) {
  std::vector<ECSContainer> out;
  for (auto& c : in)
    out.push_back({c.ResourceID, c.ClusterArn, c.ServiceName, c.TaskArn, c.ContainerArn, c.ContainerName,
                   c.RuntimeId});
  return out;
}

ListConnectorS3AccessResponse toIpc(const std::vector<api::ConnectorS3Access>& in) {
  ListConnectorS3AccessResponse out;
  for (auto& a : in) out.Accesses.push_back({a.ConnectorID, a.ConnectorName, a.ConnectorHostname, a.ConnectorPort});
  return out;
}

}  // namespace

// Fills in a real sleep and clock where the caller gave none. ContinueAuth uses both through
// deps_, so a caller with its own pair can run the sign-in window without real waiting.
Server::Server(ServerDeps deps) : deps_(std::move(deps)), registry_(std::make_shared<Registry>(kServiceName)) {
  if (!deps_.sleep) deps_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!deps_.now) deps_.now = [] { return std::chrono::steady_clock::now(); };
  deviceInfoClient_ = agent::newDeviceInfoClient(deps_.apiClient, deps_.authClient, deps_.facts);
  // The configurators include one that captures this server, so the manager must not outlive it;
  // holding it as a member ensures that.
  connections_ = std::make_unique<ConnectionManager>(deps_.apiClient, deps_.proxies, clientConfigurators());
}

Server::~Server() { Stop(); }

// Creates a server with its handlers registered, or returns an error before anything is served.
Result<std::shared_ptr<Server>> Server::New(ServerDeps deps) {
  auto path = SocketPath(deps.isSandboxed);
  if (!path) return fail(path.error());
  // A successful dial means another agent already answers on this socket. A dial that fails within
  // the second is taken to mean that none is running.
  if (auto other = dialSocket(*path, std::chrono::steady_clock::now() + kSingleInstanceProbe)) {
    other->Close();
    return fail(kAnotherAgentRunning);
  }
  // Ownership is taken before the handlers are registered, so a failed registration also destroys
  // the server. The sandbox flag was read above because deps is moved from here on.
  std::shared_ptr<Server> s(new Server(std::move(deps)));
  if (auto st = s->registerHandlers(); !st) return fail(st.error());
  return s;
}

api::Context Server::requestContext() const { return api::Context::WithTimeout(RequestTimeout()); }

// Expects the same sandbox flag that New was given, since New probed the socket path derived from
// that flag for another agent.
Status Server::StartRpcServer(bool isSandboxed) {
  auto path = SocketPath(isSandboxed);
  if (!path) return fail(path.error());
  rpc_ = std::make_unique<RpcServer>(registry_);
  if (auto st = rpc_->Start(*path); !st) return st;
  return rpc_->Serve();
}

void Server::Stop() {
  // Before StartRpcServer there is no RPC server to stop, so the destructor can call this on a
  // server that never ran.
  if (rpc_) rpc_->Stop();
}

// Must be called before the first effective Quit: later ones return early and don't look at the
// handler.
void Server::SetQuitHandler(std::function<void()> quit) {
  std::lock_guard lock(quitMu_);
  quit_ = std::move(quit);
}

Status Server::DisconnectAll() { return connections_->DisconnectAll(); }

Agent Server::GetAgent() const { return {deps_.version, deps_.isSandboxed}; }

Result<std::vector<ECSContainer>> Server::ListECSContainers(const std::string& resourceId) const {
  auto page = deps_.apiClient->ListECSContainers(requestContext(), resourceId, "", "");
  if (!page) return fail(page.error());
  return toIpc(page->Containers);
}

Result<std::vector<std::string>> Server::EvaluatePolicy(const nlohmann::json& input) const {
  policyengine::RequestPolicyEvaluationInput in;
  // The JSON conversion reports bad input by throwing; it is turned into an error result here so
  // the exception doesn't leave the handler.
  try {
    in = input.get<policyengine::RequestPolicyEvaluationInput>();
  } catch (const std::exception& e) {
    return fail(std::string("invalid policy evaluation input: ") + e.what());
  }
  return deps_.apiClient->Evaluate(requestContext(), in);
}

// Runs the steps that follow a sign-in, in order. The first failure ends the sequence and is
// returned, and what earlier steps stored stays in place, so a later call starts again from the
// top.
Status Server::LoggedIn() const {
  log::info("Logged in");
  if (auto st = deps_.credClient->FetchAndStoreCredentials(); !st) return st;
  log::debug("Fetched credentials");
  // Reads the database credentials back from the auth store, so the fetch above has to come first.
  auto creds = deps_.authClient->GetDatabaseCredentials();
  if (!creds) return fail(creds.error());
  if (auto st = credentials::LoadAndSaveCredentials(creds->Username, creds->Password); !st) return st;
  if (auto st = credentials::LoadAndSaveConfig(); !st) return st;
  log::debug("Set AWS credentials");
  if (auto st = deps_.credClient->FetchAndStoreSSHKeys(deps_.isSandboxed); !st) return st;
  log::debug("Fetched SSH key");
  if (auto st = deviceInfoClient_->FetchAndStoreDeviceTrustPrivateKey(); !st) return st;
  log::debug("Fetched device trust private key");
  return {};
}

bool Server::IsNewVersionAvailable() const { return deps_.updateService->IsNewVersionAvailable(); }

// Asks the control plane on each call, whereas GetDatabaseCredentials returns what the auth store
// holds.
Result<Credentials> Server::GetCredentials() const {
  auto t = deps_.apiClient->GetDbToken(requestContext());
  if (!t) return fail(t.error());
  return Credentials{t->Username, t->Password, t->HashedPassword};
}

Result<Email> Server::GetEmail() const {
  auto e = deps_.authClient->GetEmail();
  if (!e) return fail(e.error());
  return Email{*e};
}

Result<SignedDeviceInfo> Server::GetSignedDeviceInfo() const {
  auto doc = deviceInfoClient_->GetDeviceInfo();
  if (!doc) {
    log::debug("Error getting device info", {{"error", doc.error().text()}});
    return fail(doc.error());
  }
  // The signature is made over the very text that is returned. Fetching or formatting the document
  // a second time could change its bytes and make the signature fail.
  auto sig = deviceInfoClient_->SignMessage(*doc);
  if (!sig) return fail(sig.error());
  return SignedDeviceInfo{*doc, *sig};
}

Result<Auth> Server::StartAuth() const {
  auto s = deps_.apiClient->StartAuth(requestContext());
  if (!s) return fail(s.error());
  return Auth{s->SessionID, s->Token};
}

// Polls until the sign-in succeeds or the window has passed. If polls fail at once, they run at 0,
// 5, 10, 15, 20 and 25 seconds, six in all, and the loop ends at 30. The window is checked between
// polls, so a slow request or the last wait can carry the call past it.
Status Server::ContinueAuth(const std::string& sessionId) const {
  auto start = deps_.now();
  auto elapsed = [&] { return deps_.now() - start; };
  while (elapsed() < kContinueAuthWindow) {
    auto progress = deps_.apiClient->ContinueAuth(requestContext(), sessionId);
    if (!progress) {
      deps_.sleep(kContinueAuthErrorWait);
      continue;
    }
    // The pause comes before the status is examined, so even a successful sign-in returns a second
    // later. Any status other than success leads to another poll.
    deps_.sleep(kContinueAuthPollWait);
    if (progress->Status == "success") {
      if (auto st = deps_.authClient->SetSecret(auth::keys::Token, progress->Token); !st)
        log::error("Error in Auth.SetSecret", st.error());
      if (auto st = deps_.authClient->SetSecret(auth::keys::TokenExpiresAt, progress->ExpiresAt); !st)
        log::error("Error in Auth.SetSecret", st.error());
      // The session is written before LoggedIn runs. That call's result is dropped, so the sign-in
      // counts as complete even if fetching credentials or keys fails; LoggedIn is also registered
      // as a method of its own and can be called again.
      if (auto st = deps_.authClient->SetUser(progress->User); !st) log::error("Error in Auth.SetUser", st.error());
      (void)LoggedIn();
      return {};
    }
    // Catches a window that ran out during the request or the pause. At exactly 30 seconds the
    // loop condition ends the loop instead, with the same error.
    if (elapsed() > kContinueAuthWindow) return fail("login timed out after 30 seconds");
  }
  // Also when no poll got an answer at all: that window must not read as a completed sign-in.
  return fail("login timed out after 30 seconds");
}

// Makes a single poll and hands the token, expiry and user to the caller without storing them. A
// caller that wants the session kept has to save it, for instance through SetSecret and SetUser.
Result<ContinueAuthResponse> Server::ContinueAuthRaw(const std::string& sessionId) const {
  auto p = deps_.apiClient->ContinueAuth(requestContext(), sessionId);
  if (!p) return fail(p.error());
  return ContinueAuthResponse{p->Status, p->Token, p->ExpiresAt, p->User};
}

Result<bool> Server::CheckIfUserIsLoggedIn() const { return deps_.apiClient->GetAuthStatus(requestContext()); }

Result<std::string> Server::GetSidecarHostnameByName(const std::string& name) const {
  return deps_.apiClient->GetSidecarHostnameByName(requestContext(), name);
}

// Calls the quit handler at most once, and not at all for a headless agent. The result is false on
// every path, so it doesn't tell the caller whether the handler ran.
bool Server::Quit() {
  if (deps_.headless) return false;
  std::function<void()> quit;
  {
    std::lock_guard lock(quitMu_);
    if (quitDone_) return false;
    quitDone_ = true;
    // The handler is copied under the lock and called after it is released, so a handler that
    // itself calls Quit or SetQuitHandler doesn't deadlock.
    quit = quit_;
  }
  if (quit) quit();
  return false;
}

Status Server::SetSecret(const SetSecretRequest& req) const {
  auto st = deps_.authClient->SetSecret(req.Key, req.Value);
  if (!st) log::error("Error in SetSecret", st.error());
  return st;
}

Result<std::string> Server::GetSecret(const std::string& key) const {
  auto v = deps_.authClient->GetSecret(key);
  if (!v) log::error("Error in GetSecret", v.error());
  return v;
}

Status Server::DeleteSecret(const std::string& key) const {
  auto st = deps_.authClient->DeleteSecret(key);
  if (!st) log::error("Error in DeleteSecret", st.error());
  return st;
}

Status Server::SetUser(const User& user) const {
  // The organisation is left to GetOrgId's control-plane fallback.
  User stored = user;
  // Clears the field on a copy. ContinueAuth doesn't pass through here: it gives its user to the
  // auth client directly, with the organisation still set.
  stored.OrgId.clear();
  auto st = deps_.authClient->SetUser(stored);
  if (!st) log::error("Error in SetUser", st.error());
  return st;
}

// Attempts both halves of the cleanup whatever the first one returns, so a store that can't be
// cleared doesn't leave the files untouched.
Status Server::Logout() const {
  auto st = deps_.authClient->Logout();
  if (!st) log::error("Error in Logout", st.error());
  // The key and the AWS profile must not outlive the sign-in they came with.
  auto files = credentials::RemoveStoredFiles(deps_.isSandboxed);
  if (!files) log::error("Error removing stored files in Logout", files.error());
  // The store's error takes precedence; the file result is returned when the store logout
  // succeeded. If both fail, the file error appears just in the log.
  return st ? files : st;
}

Result<DatabaseCredentials> Server::GetDatabaseCredentials() const {
  auto c = deps_.authClient->GetDatabaseCredentials();
  if (!c) {
    log::error("Error in GetDatabaseCredentials", c.error());
    return fail(c.error());
  }
  return DatabaseCredentials{c->Username, c->Password};
}

Result<std::string> Server::GetToken() const {
  auto t = deps_.authClient->GetToken();
  if (!t) log::error("Error in GetToken", t.error());
  return t;
}

Result<ListConnectorS3AccessResponse> Server::ListConnectorS3Access(const ListConnectorS3AccessRequest& req) const {
  auto r = deps_.apiClient->ListConnectorS3Access(requestContext(), req.S3BucketName);
  if (!r) return fail(r.error());
  return toIpc(*r);
}

Result<ListConnectorS3AccessResponse> Server::ListConnectorS3AccessForAccount(
    const ListConnectorS3AccessForAccountRequest& req) const {
  auto r = deps_.apiClient->ListConnectorS3AccessForAccount(requestContext(), req.AccountID, req.AccountName);
  if (!r) return fail(r.error());
  return toIpc(*r);
}

// Prefers a non-empty stored organisation and otherwise asks the control plane. That answer is not
// written back, so with nothing stored each call makes a request. When both sources fail the
// result is an empty string, not an error.
std::string Server::getOrgId() const {
  if (auto stored = deps_.authClient->GetOrgId(); stored && !stored->empty()) return *stored;
  auto user = deps_.apiClient->GetAuthenticatedUser(requestContext());
  return user ? user->org_id() : "";
}

GetOrgIdResponse Server::GetOrgId() const { return {getOrgId()}; }

// Binds the connection manager's configuration callbacks to the kubeconfig and SSH writers, so the
// manager itself needs no knowledge of either format.
ClientConfigurators Server::clientConfigurators() {
  namespace kube = clientconfig::kubernetes;
  ClientConfigurators c;
  c.checkConfigured = [](const std::string& path, const std::string& host,
                         const std::string& name) -> Result<KubeContextState> {
    auto r = kube::CheckConfigured(path, host, name);
    // The check gives a plain value, so this callback has no failure path of its own.
    return KubeContextState{r.Configured, r.IsCurrentContext};
  };
  c.configureResource = [](const std::string& path, const std::string& host, const std::string& name) {
    return kube::ConfigureResource(path, host, name);
  };
  c.unconfigureResource = [](const std::string& path, const std::string& host, const std::string& name) {
    return kube::UnconfigureResource(path, host, name);
  };
  c.configureSsh = [this](const api::Resource& resource, const api::Connector& connector,
                          const ConnectResourceRequest& req) -> Status {
    // The key path and the username must both be available before the entry is written, so a
    // failure in either leaves the SSH configuration unchanged.
    auto keyFile = credentials::GetSshPrivateKeyFilePath(deps_.isSandboxed);
    if (!keyFile) return fail(keyFile.error());
    auto creds = GetCredentials();
    if (!creds) return fail(creds.error());
    // The initialiser is positional and nearly all its values are strings, so a swapped pair would
    // compile and end up in the wrong setting.
    clientconfig::ssh::SSHConfigEntry entry{req.ResourceName,
                                            connector.Hostname,
                                            std::to_string(connector.ListenerPort),
                                            creds->Username,
                                            *keyFile,
                                            resource.Hostname,
                                            resource.Provider,
                                            req.ECSTaskArn,
                                            req.ECSContainerName,
                                            req.ECSRuntimeID};
    return clientconfig::ssh::ConfigureSSH(getOrgId(), entry);
  };
  return c;
}

Status Server::registerHandlers() {
  auto& r = *registry_;
  Status st;
  // Keeps the first registration error in st and skips the calls after it, so one check in New
  // covers the whole list.
  auto reg = [&](const auto& method, auto handler) {
    if (st) st = r.Register(method, std::move(handler));
  };
  // The handlers hold this reference or a plain this pointer, not shared ownership, so they must
  // not run once the server is gone. The destructor calls Stop before the members are destroyed.
  auto& cm = *connections_;
  reg(kListResources, [&cm](const ListResourcesRequest& q) { return cm.ListResources(q); });
  reg(kGetResource, [&cm](const std::string& n) { return cm.GetResource(n); });
  // The request arrives as const and is copied into ConnectResource, which may fill in the TLS
  // config on its own copy.
  reg(kConnectResource, [&cm](const ConnectResourceRequest& q) { return cm.ConnectResource(q); });
  reg(kDisconnectResource, [&cm](const std::string& n) { return cm.DisconnectResource(n); });
  reg(kDisconnectAll, [&cm](const Empty&) { return cm.DisconnectAll(); });
  reg(kGetAgent, [this](const Empty&) { return GetAgent(); });
  reg(kListECSContainers, [this](const std::string& id) { return ListECSContainers(id); });
  reg(kEvaluatePolicy, [this](const nlohmann::json& in) { return EvaluatePolicy(in); });
  reg(kLoggedIn, [this](const Empty&) { return LoggedIn(); });
  reg(kIsNewVersionAvailable, [this](const Empty&) { return IsNewVersionAvailable(); });
  reg(kGetCredentials, [this](const Empty&) { return GetCredentials(); });
  reg(kGetDatabaseCredentials, [this](const Empty&) { return GetDatabaseCredentials(); });
  reg(kGetEmail, [this](const Empty&) { return GetEmail(); });
  reg(kGetSignedDeviceInfo, [this](const Empty&) { return GetSignedDeviceInfo(); });
  reg(kStartAuth, [this](const Empty&) { return StartAuth(); });
  // This call can stay open for the whole sign-in window, while the raw variant below returns
  // after one poll.
  reg(kContinueAuth, [this](const std::string& id) { return ContinueAuth(id); });
  reg(kContinueAuthRaw, [this](const std::string& id) { return ContinueAuthRaw(id); });
  reg(kCheckIfUserIsLoggedIn, [this](const Empty&) { return CheckIfUserIsLoggedIn(); });
  reg(kGetSidecarHostnameByName, [this](const std::string& n) { return GetSidecarHostnameByName(n); });
  reg(kQuit, [this](const Empty&) { return Quit(); });
  reg(kSetSecret, [this](const SetSecretRequest& req) { return SetSecret(req); });
  reg(kGetSecret, [this](const std::string& k) { return GetSecret(k); });
  reg(kDeleteSecret, [this](const std::string& k) { return DeleteSecret(k); });
  reg(kSetUser, [this](const User& u) { return SetUser(u); });
  reg(kLogout, [this](const Empty&) { return Logout(); });
  reg(kGetToken, [this](const Empty&) { return GetToken(); });
  reg(kIsHeadless, [this](const Empty&) { return IsHeadless(); });
  reg(kIsUsingApiKey, [this](const Empty&) { return IsUsingApiKey(); });
  reg(kListConnectorS3Access, [this](const ListConnectorS3AccessRequest& q) { return ListConnectorS3Access(q); });
  reg(kListConnectorS3AccessForAccount,
      [this](const ListConnectorS3AccessForAccountRequest& q) { return ListConnectorS3AccessForAccount(q); });
  reg(kGetOrgId, [this](const Empty&) { return GetOrgId(); });
  return st;
}

}  // namespace ombrix::agent::service
