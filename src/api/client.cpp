/*
 * Turns typed calls into control plane requests and converts the protobuf replies into the
 * program's own types. One client holds a stub for each service; they share the caller's
 * transport, except the auth stub, which gets a separate one so that login does not depend on
 * existing credentials. Most methods take the same path: fill a request, call the stub, then hand
 * on the error unchanged or convert the reply. The factory functions at the end pick the API key
 * or the token transport and build the client around it.
 */
#include "api/client.h"

#include <iostream>
#include <thread>

#include "api/curl_transport.h"
#include "api/network_probe.h"
#include "api/timestamp_text.h"
#include "api/transports.h"
#include "core/build_info.h"
#include "core/log.h"

namespace ombrix::api {
namespace {

// Searched for inside error texts by GetAuthStatus. If the wording changes where the error is
// raised, a signed-out user is reported as a failure instead.
constexpr const char* kKeyringMissing = "secret not found in keyring";

// Lets a method returning one Result type pass on the error of another. Call it only after the
// check on r has failed, since a successful result has no error to read.
template <class T>
std::unexpected<Error> forward(const Result<T>& r) {
  return std::unexpected(r.error());
}

// Filled by position, so the order must follow the fields of Connector; two swapped strings would
// still compile.
Connector connectorFromMessage(const v1::LinkedConnector& m) {
  return Connector{m.id(), m.name(), m.hostname(), m.listener_port(), m.listener_id()};
}

ConnectorS3Access s3AccessFromMessage(const v1::ConnectorS3Access& m) {
  return ConnectorS3Access{m.connector_id(), m.connector_name(), m.connector_hostname(), m.connector_port()};
}

// Matches the full names exactly, case included; any other text, the empty one too, is an error.
Result<v1::PolicyRuleType> ruleType(const std::string& name) {
  if (name == "POLICY_RULE_TYPE_SESSION") return v1::POLICY_RULE_TYPE_SESSION;
  if (name == "POLICY_RULE_TYPE_PRE") return v1::POLICY_RULE_TYPE_PRE;
  if (name == "POLICY_RULE_TYPE_POST") return v1::POLICY_RULE_TYPE_POST;
  return fail("invalid policy rule type");
}

}  // namespace

// Leaves authTransport and login unset, which makes the constructor fall back to its defaults for
// them.
ClientConfig ClientConfig::FromSettings(const Settings& s) {
  ClientConfig c;
  c.apiUrl = s.apiUrl;
  c.webUrl = s.webUrl;
  return c;
}

// The message's name fills both Name and DisplayName, so the two are equal in every resource built
// here.
Resource resourceFromMessage(const v1::Resource& m) {
  Resource r;
  r.ID = m.id();
  r.Name = m.name();
  r.DisplayName = m.name();
  r.Hostname = m.hostname();
  r.Port = m.port();
  r.Technology = m.technology();
  r.Provider = m.provider();
  r.LinkedConnectors.reserve(m.linked_connectors_size());
  for (const auto& c : m.linked_connectors()) r.LinkedConnectors.push_back(connectorFromMessage(c));
  return r;
}

// The transport is copied into each stub because they all share it. Only webUrl and login are
// moved out of config; apiUrl stays intact, so the stubs can read it whatever order the members
// are initialised in.
ControlPlaneClient::ControlPlaneClient(std::shared_ptr<HttpTransport> transport, bool usingApiKey,
                                       std::shared_ptr<SessionStore> authClient, ClientConfig config)
    : policy_(std::make_shared<PolicyServiceClient>(transport, config.apiUrl)),
      resource_(std::make_shared<ResourceServiceClient>(transport, config.apiUrl)),
      sidecar_(std::make_shared<SidecarServiceClient>(transport, config.apiUrl)),
      access_(std::make_shared<AccessServiceClient>(transport, config.apiUrl)),
      settings_(std::make_shared<SettingsServiceClient>(transport, config.apiUrl)),
      deviceTrust_(std::make_shared<DeviceTrustServiceClient>(transport, config.apiUrl)),
      featureFlags_(std::make_shared<FeatureFlagsServiceClient>(transport, config.apiUrl)),
      mfa_(std::make_shared<MFAServiceClient>(transport, config.apiUrl)),
      auth_(std::make_shared<AuthServiceClient>(
          config.authTransport ? config.authTransport : std::make_shared<CurlTransport>(), config.apiUrl)),
      authClient_(std::move(authClient)),
      usingApiKey_(usingApiKey),
      webUrl_(std::move(config.webUrl)),
      login_(std::move(config.login)) {
  // Each login part is defaulted separately, so a caller can replace the clock or the browser
  // alone and the rest still works. The default clock is the steady one, which changes to the
  // system time do not disturb.
  if (!login_.opener) login_.opener = std::make_shared<XdgOpener>();
  if (!login_.sleep) login_.sleep = [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); };
  if (!login_.now) login_.now = [] { return std::chrono::steady_clock::now(); };
  if (!login_.out) login_.out = &std::cout;
}

// Opens a login session; the id in the result is what ContinueAuth needs to ask about it. A
// failure is both logged here and returned, so callers need not log it again.
Result<AuthSession> ControlPlaneClient::StartAuth(const Context& ctx) const {
  auto r = auth_->StartAuth(ctx, v1::StartAuthRequest{});
  if (!r) {
    log::error("Failed to start auth", r.error());
    return forward(r);
  }
  return AuthSession{r->session_id(), r->token()};
}

// Asks once how the login stands and does not wait; repeating the call while the status is
// "pending" is up to the caller.
Result<AuthProgress> ControlPlaneClient::ContinueAuth(const Context& ctx, const std::string& sessionId) const {
  v1::ContinueAuthRequest req;
  req.set_session_id(sessionId);
  auto r = auth_->ContinueAuth(ctx, req);
  if (!r) {
    log::error("Failed to continue auth", r.error());
    return forward(r);
  }
  // Must come before the conversion below: an expiry missing from the reply reads as zero seconds
  // and would be formatted as if it were a real time.
  if (r->status() == "pending") return AuthProgress{"pending", "", "", {}};
  const auto& u = r->user();
  AuthProgress p;
  // Any status other than "pending" is copied as it came, so the caller has to look at it before
  // using the token.
  p.Status = r->status();
  p.Token = r->token();
  p.ExpiresAt = formatTimestamp(r->expires_at().seconds(), r->expires_at().nanos());
  p.User = ipc::User{u.id(), u.org_id(), u.first_name(), u.last_name(), u.email()};
  return p;
}

// Goes straight to the session store and sends nothing through the stubs, so the client must have
// been given a store.
Status ControlPlaneClient::Logout() const { return authClient_->Logout(); }

Result<bool> ControlPlaneClient::GetAuthStatus(const Context& ctx) const {
  auto r = access_->GetAuthStatus(ctx, v1::GetAuthStatusRequest{});
  if (!r) {
    // No stored secret simply means nobody is signed in, so that is an answer and not an error.
    // Other failures are passed up, which keeps an unreachable server from looking like a
    // signed-out user.
    if (r.error().contains(kKeyringMissing)) return false;
    return forward(r);
  }
  return r->is_authenticated();
}

Result<v1::User> ControlPlaneClient::GetAuthenticatedUser(const Context& ctx) const {
  auto r = access_->GetAuthenticatedUser(ctx, v1::GetAuthenticatedUserRequest{});
  if (!r) return forward(r);
  return r->user();
}

Result<DbToken> ControlPlaneClient::GetDbToken(const Context& ctx) const {
  auto r = access_->GetDatbaseCredentials(ctx, v1::GetDatbaseCredentialsRequest{});
  if (!r) return forward(r);
  // The expiry is kept as a point in time for comparing, whereas ContinueAuth turns its expiry
  // into text.
  return DbToken{r->username(), r->password(), r->hashed_password(),
                 timestampInstant(r->expires_at().seconds(), r->expires_at().nanos())};
}

Result<std::string> ControlPlaneClient::GetSshKey(const Context& ctx) const {
  auto r = access_->GetSSHPrivateKey(ctx, v1::GetSSHPrivateKeyRequest{});
  if (!r) return forward(r);
  return r->key();
}

Result<std::string> ControlPlaneClient::GetDeviceTrustPrivateKey(const Context& ctx,
                                                                 const std::string& deviceId) const {
  v1::GetDeviceTrustPrivateKeyRequest req;
  req.set_device_id(deviceId);
  auto r = deviceTrust_->GetDeviceTrustPrivateKey(ctx, req);
  if (!r) return forward(r);
  return r->key();
}

Result<std::string> ControlPlaneClient::GetSidecarHostnameByName(const Context& ctx, const std::string& name) const {
  v1::GetSidecarHostnameByNameRequest req;
  req.set_name(name);
  auto r = sidecar_->GetSidecarHostnameByName(ctx, req);
  if (!r) return forward(r);
  return r->hostname();
}

Result<std::string> ControlPlaneClient::GetConnectorTLSCertCABundle(const Context& ctx) const {
  auto r = sidecar_->GetConnectorTLSCertCABundle(ctx, v1::GetConnectorTLSCertCABundleRequest{});
  if (!r) return forward(r);
  return r->tls_cert_ca_bundle();
}

Result<std::string> ControlPlaneClient::GetServerTLSConfig(const Context& ctx) const {
  // Puts its own limit on the caller's context, as the MFA calls below do; the other methods pass
  // the context on as they got it.
  auto r = settings_->GetServerTLSConfig(ctx.withTimeout(kOwnTimeout), v1::GetServerTLSConfigRequest{});
  if (!r) return forward(r);
  return r->tls_config();
}

Result<std::vector<v1::MFAChallenge>> ControlPlaneClient::ListMFAChallenges(const Context& ctx) const {
  auto r = mfa_->ListMFAChallenges(ctx.withTimeout(kOwnTimeout), v1::ListMFAChallengesRequest{});
  if (!r) return forward(r);
  // Copies the messages out, because the reply that owns them is destroyed on return.
  return std::vector<v1::MFAChallenge>(r->challenges().begin(), r->challenges().end());
}

Status ControlPlaneClient::UpdateMFAChallengeToCompleted(const Context& ctx, const std::string& challengeId) const {
  v1::UpdateMFAChallengeToCompletedRequest req;
  req.set_challenge_id(challengeId);
  auto r = mfa_->UpdateMFAChallengeToCompleted(ctx.withTimeout(kOwnTimeout), req);
  // The reply has no content that is used; success is reported by an empty Status.
  if (!r) return forward(r);
  return {};
}

Status ControlPlaneClient::UpdateMFAChallengeToFailed(const Context& ctx, const std::string& challengeId,
                                                      const std::string& message) const {
  v1::UpdateMFAChallengeToFailedRequest req;
  req.set_challenge_id(challengeId);
  req.set_error_message(message);
  auto r = mfa_->UpdateMFAChallengeToFailed(ctx.withTimeout(kOwnTimeout), req);
  if (!r) return forward(r);
  return {};
}

// Asks the control plane to try its policies on the given input and returns the resulting policy
// types as names. The input is copied field by field, so a field added to it reaches the server
// only once it is also set here.
Result<std::vector<std::string>> ControlPlaneClient::Evaluate(
    const Context& ctx, const policyengine::RequestPolicyEvaluationInput& in) const {
  // Settled before the request is built, so an unknown rule type costs no round trip.
  auto type = ruleType(in.PolicyRuleType);
  if (!type) return forward(type);

  v1::DryRunPoliciesRequest req;
  req.set_policy_rule_type(*type);
  req.set_client_ip_address(in.ClientIPAddress);
  req.set_client_tls(in.ClientTLS);
  req.set_statement_type(in.StatementType);
  req.set_db_name(in.DbName);
  for (const auto& s : in.SchemaPaths) req.add_schema_paths(s);
  for (const auto& t : in.TablePaths) req.add_table_paths(t);
  req.set_column_name(in.ColumnName);
  req.set_column_path(in.ColumnPath);
  req.set_data_label(in.DataLabel);

  // These sub-messages go out even when empty: the control plane tells "no datastore" by content.
  auto* ds = req.mutable_datastore();
  ds->set_id(in.Datastore.ID);
  ds->set_name(in.Datastore.Name);
  ds->set_technology(in.Datastore.Technology);
  ds->set_hostname(in.Datastore.Hostname);
  ds->set_port(in.Datastore.Port);

  auto* conn = req.mutable_connector();
  conn->set_id(in.Connector.ID);
  conn->set_name(in.Connector.Name);

  auto* res = req.mutable_resource();
  res->set_id(in.Resource.ID);
  res->set_name(in.Resource.Name);
  res->set_technology(in.Resource.Technology);
  res->set_hostname(in.Resource.Hostname);
  res->set_port(static_cast<int64_t>(in.Resource.Port));

  // Reaching a nested message through its mutable accessor also marks it as present, so account,
  // ec2 and ecs are all sent even when their strings and tag lists are empty.
  auto* aws = req.mutable_aws();
  aws->mutable_account()->set_account_id(in.AWS.Account.AccountId);
  aws->mutable_account()->set_region(in.AWS.Account.Region);
  aws->mutable_ec2()->set_instance_id(in.AWS.EC2.InstanceId);
  for (const auto& t : in.AWS.EC2.Tags) aws->mutable_ec2()->add_tags(t);
  auto* ecs = aws->mutable_ecs();
  ecs->set_cluster_name(in.AWS.ECS.ClusterName);
  ecs->set_service_name(in.AWS.ECS.ServiceName);
  ecs->set_task_id(in.AWS.ECS.TaskId);
  ecs->set_container_name(in.AWS.ECS.ContainerName);
  for (const auto& t : in.AWS.ECS.TaskTags) ecs->add_task_tags(t);

  auto* space = req.mutable_space();
  space->set_id(in.Space.ID);
  space->set_name(in.Space.Name);

  auto r = policy_->DryRunPolicies(ctx, req);
  if (!r) return forward(r);
  std::vector<std::string> out;
  out.reserve(r->results_size());
  for (int value : r->results()) {
    // A newer server may send a type this build does not know, for which protobuf's name lookup
    // gives an empty string. The number is kept as text instead: an unknown 97 becomes "97", and
    // the list still has one entry per result.
    out.push_back(v1::PolicyType_IsValid(value) ? v1::PolicyType_Name(static_cast<v1::PolicyType>(value))
                                                : std::to_string(value));
  }
  return out;
}

// Fetches a single page. To go on, pass the page's NextCursor back as cursor, with the same order.
Result<ResourcePage> ControlPlaneClient::ListResources(const Context& ctx, const std::string& cursor,
                                                       const std::string& order, int32_t limit) const {
  v1::ListResourcesV2Request req;
  req.set_cursor(cursor);
  req.set_order(order);
  req.set_limit(limit);
  auto r = resource_->ListResourcesV2(ctx, req);
  if (!r) return forward(r);
  ResourcePage page;
  page.Resources.reserve(r->resources_size());
  for (const auto& m : r->resources()) page.Resources.push_back(resourceFromMessage(m));
  page.NextCursor = r->metadata().next_cursor();
  return page;
}

Result<Resource> ControlPlaneClient::GetResource(const Context& ctx, const std::string& name) const {
  v1::GetResourceByNameV2Request req;
  req.set_name(name);
  auto r = resource_->GetResourceByNameV2(ctx, req);
  if (!r) return forward(r);
  // If the reply carries no resource, protobuf hands out a default message, so the result is a
  // Resource with empty fields and not an error.
  return resourceFromMessage(r->resource());
}

// Pages like ListResources, but the page size is fixed by kECSContainerPageSize and not chosen by
// the caller.
Result<ECSContainerPage> ControlPlaneClient::ListECSContainers(const Context& ctx, const std::string& resourceId,
                                                               const std::string& cursor,
                                                               const std::string& order) const {
  v1::ListECSContainersRequest req;
  req.set_resource_id(resourceId);
  req.set_cursor(cursor);
  req.set_order(order);
  req.set_limit(kECSContainerPageSize);
  auto r = resource_->ListECSContainers(ctx, req);
  if (!r) return forward(r);
  ECSContainerPage page;
  page.Containers.reserve(r->containers_size());
  for (const auto& c : r->containers()) {
    // Also filled by position: the order has to match the fields of ECSContainer.
    page.Containers.push_back(ECSContainer{c.resource_id(), c.cluster_arn(), c.service_name(), c.task_arn(),
                                           c.container_arn(), c.container_name(), c.runtime_id()});
  }
  page.NextCursor = r->metadata().next_cursor();
  return page;
}

// The request has no cursor, so the entries of this one reply are the whole result; no entries
// give an empty list, not an error.
Result<std::vector<ConnectorS3Access>> ControlPlaneClient::ListConnectorS3Access(const Context& ctx,
                                                                                 const std::string& bucketName) const {
  v1::ListConnectorS3AccessRequest req;
  req.set_s3_bucket_name(bucketName);
  auto r = resource_->ListConnectorS3Access(ctx, req);
  if (!r) return forward(r);
  std::vector<ConnectorS3Access> out;
  for (const auto& a : r->s3_connector_accesses()) out.push_back(s3AccessFromMessage(a));
  return out;
}

Result<std::vector<ConnectorS3Access>> ControlPlaneClient::ListConnectorS3AccessForAccount(
    const Context& ctx, const std::string& accountId, const std::string& accountName) const {
  v1::ListConnectorS3AccessForAccountRequest req;
  // At most one of the two is sent, and the id wins: with id "123" and name "dev" only "123" goes
  // out. With both empty the request is still made, naming no account.
  if (!accountId.empty())
    req.set_aws_account_id(accountId);
  else if (!accountName.empty())
    req.set_aws_account_name(accountName);
  auto r = resource_->ListConnectorS3AccessForAccount(ctx, req);
  if (!r) return forward(r);
  std::vector<ConnectorS3Access> out;
  for (const auto& a : r->s3_connector_accesses()) out.push_back(s3AccessFromMessage(a));
  return out;
}

// Takes the token source itself and not a token, so the transport shares it with the caller. The
// probe's address comes from the settings.
std::shared_ptr<HttpTransport> newTokenTransport(std::shared_ptr<TokenSource> authClient, const Settings& s) {
  return std::make_shared<TokenTransport>(std::make_shared<CurlTransport>(), kVersion, std::move(authClient),
                                          std::make_shared<TcpProbe>(s.probeAddr));
}

std::shared_ptr<HttpTransport> newApiKeyTransport(const std::string& apiKey, const Settings& s) {
  return std::make_shared<ApiKeyTransport>(std::make_shared<CurlTransport>(), kVersion, apiKey,
                                           std::make_shared<TcpProbe>(s.probeAddr));
}

// An empty apiKey selects the token transport; any other value selects the API key one, even if a
// session exists. The store is handed to the client in both cases, because Logout uses it.
ControlPlaneClient newClient(std::shared_ptr<SessionStore> authClient, const std::string& apiKey, const Settings& s) {
  bool usingApiKey = !apiKey.empty();
  // authClient is copied into the transport here and moved only in the next statement; moving it
  // sooner would leave one of the two with a null pointer.
  auto transport = usingApiKey ? newApiKeyTransport(apiKey, s) : newTokenTransport(authClient, s);
  return ControlPlaneClient(std::move(transport), usingApiKey, std::move(authClient), ClientConfig::FromSettings(s));
}

}  // namespace ombrix::api
