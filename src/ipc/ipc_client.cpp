/*
 * Connects to the agent and offers its methods as plain calls. New finds the socket path, dials it
 * and stores the resulting Caller in RPC; the operations then go through the Call template, which
 * adds the service prefix, encodes the argument and decodes the reply according to the method's
 * descriptor. A failed connection is represented by an UnavailableClient, so operations on it
 * return an error like any other failed call.
 */
#include "ipc/ipc_client.h"

#include "core/log.h"
#include "ipc/rpc_client.h"
#include "ipc/transport.h"
#include "ipc/unavailable_client.h"

namespace ombrix::ipc {

using nlohmann::json;

// Both failure branches hand over an UnavailableClient rather than null, because Call dereferences
// RPC without a check. The reason for the failure goes only to the debug log.
Ipc Ipc::New(bool isSandboxed) {
  auto path = SocketPath(isSandboxed);
  if (!path) {
    log::debug("No IPC socket path", {{"error", path.error().text()}});
    return Ipc(std::make_shared<UnavailableClient>());
  }
  auto rpc = DialRPCContext(*path);
  if (!rpc) {
    log::debug("Agent not reachable over IPC", {{"error", rpc.error().text()}});
    return Ipc(std::make_shared<UnavailableClient>());
  }
  // Ownership of the dialled client moves into the shared pointer, so copies of this Ipc use the
  // same client.
  return Ipc(std::shared_ptr<Caller>(std::move(*rpc)));
}

// Looks at the type of the Caller, not at the state of the connection: it stays true if the agent
// goes away later. A null RPC counts as unavailable.
bool Ipc::IsAvailable() const { return RPC && !dynamic_cast<const UnavailableClient*>(RPC.get()); }

Result<Agent> Ipc::GetAgent() { return Call(kGetAgent); }

Result<ListResourcesResponse> Ipc::ListResources(const ListResourcesRequest& req) { return Call(kListResources, req); }

Result<Resource> Ipc::GetResource(const std::string& name) { return Call(kGetResource, name); }

Result<std::vector<ECSContainer>> Ipc::ListECSContainers(const std::string& resourceID) {
  return Call(kListECSContainers, resourceID);
}

Result<ConnectResourceReply> Ipc::ConnectResource(const ConnectResourceRequest& req) {
  return Call(kConnectResource, req);
}

// The only operation that unwraps its reply record, which is why the error has to be passed on by
// hand.
Result<std::string> Ipc::DisconnectResource(const std::string& name) {
  auto r = Call(kDisconnectResource, name);
  if (!r) return fail(r.error());
  return r->NewContext;
}

Status Ipc::DisconnectAll() { return Call(kDisconnectAll); }

Result<std::vector<std::string>> Ipc::EvaluatePolicy(const json& input) { return Call(kEvaluatePolicy, input); }

Status Ipc::LoggedIn() { return Call(kLoggedIn); }

// An absent reply decodes to false here, as in the other bool operations, so false alone does not
// prove that the agent said so.
Result<bool> Ipc::IsNewVersionAvailable() { return Call(kIsNewVersionAvailable); }

Result<Credentials> Ipc::GetCredentials() { return Call(kGetCredentials); }

Result<DatabaseCredentials> Ipc::GetDatabaseCredentials() { return Call(kGetDatabaseCredentials); }

Result<Email> Ipc::GetEmail() { return Call(kGetEmail); }

Result<SignedDeviceInfo> Ipc::GetSignedDeviceInfo() { return Call(kGetSignedDeviceInfo); }

Result<Auth> Ipc::StartAuth() { return Call(kStartAuth); }

// The reply type is Empty, so success means only that the call went through; ContinueAuthRaw sends
// the same argument under another method name and decodes the reply.
Status Ipc::ContinueAuth(const std::string& sessionID) { return Call(kContinueAuth, sessionID); }

Result<ContinueAuthResponse> Ipc::ContinueAuthRaw(const std::string& sessionID) {
  return Call(kContinueAuthRaw, sessionID);
}

Result<bool> Ipc::CheckIfUserIsLoggedIn() { return Call(kCheckIfUserIsLoggedIn); }

Result<std::string> Ipc::GetSidecarHostnameByName(const std::string& name) {
  return Call(kGetSidecarHostnameByName, name);
}

Result<bool> Ipc::Quit() { return Call(kQuit); }

Status Ipc::SetSecret(const std::string& key, const std::string& value) {
  // Both fields are strings, so swapping them would still compile; the key comes first.
  return Call(kSetSecret, SetSecretRequest{key, value});
}

Result<std::string> Ipc::GetSecret(const std::string& key) { return Call(kGetSecret, key); }

Status Ipc::DeleteSecret(const std::string& key) { return Call(kDeleteSecret, key); }

Status Ipc::SetUser(const User& user) { return Call(kSetUser, user); }

Status Ipc::Logout() { return Call(kLogout); }

Result<std::string> Ipc::GetToken() { return Call(kGetToken); }

Result<bool> Ipc::IsHeadless() { return Call(kIsHeadless); }

Result<bool> Ipc::IsUsingApiKey() { return Call(kIsUsingApiKey); }

Result<ListConnectorS3AccessResponse> Ipc::ListConnectorS3Access(const ListConnectorS3AccessRequest& req) {
  return Call(kListConnectorS3Access, req);
}

Result<ListConnectorS3AccessResponse> Ipc::ListConnectorS3AccessForAccount(
    const ListConnectorS3AccessForAccountRequest& req) {
  return Call(kListConnectorS3AccessForAccount, req);
}

Result<GetOrgIdResponse> Ipc::GetOrgId() { return Call(kGetOrgId); }

}  // namespace ombrix::ipc
