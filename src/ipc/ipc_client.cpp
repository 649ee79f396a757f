#include "ipc/ipc_client.h"

#include "core/log.h"
#include "ipc/fake_client.h"
#include "ipc/methods.h"
#include "ipc/record_decode.h"
#include "ipc/rpc_client.h"
#include "ipc/transport.h"

namespace ombrix::ipc {

using nlohmann::json;

namespace {

const json kEmpty = json::object();

}  // namespace

Ipc Ipc::New(bool isSandboxed) {
  auto path = SocketPath(isSandboxed);
  if (!path) {
    log::debug("No IPC socket path", {{"error", path.error().text()}});
    return Ipc(std::make_shared<fakeClient>());
  }
  auto rpc = DialRPCContext(*path);
  if (!rpc) {
    log::debug("Agent not reachable over IPC", {{"error", rpc.error().text()}});
    return Ipc(std::make_shared<fakeClient>());
  }
  return Ipc(std::shared_ptr<Client>(std::move(*rpc)));
}

bool Ipc::IsAvailable() const { return RPC && !dynamic_cast<const fakeClient*>(RPC.get()); }

template <class Reply>
Result<Reply> Ipc::call(const char* method, const json& arg) {
  json reply;
  if (auto st = RPC->Call(std::string(kServicePrefix) + method, arg, reply); !st) return fail(st.error());
  // An absent record is the zero record.
  if (reply.is_null()) return Reply{};
  return DecodeRecord<Reply>(reply, std::string("rpc: cannot decode reply of ") + kServicePrefix + method);
}

Status Ipc::callEmpty(const char* method, const json& arg) {
  json reply;
  return RPC->Call(std::string(kServicePrefix) + method, arg, reply);
}

Result<Agent> Ipc::GetAgent() { return call<Agent>("GetAgent", kEmpty); }

Result<ListResourcesResponse> Ipc::ListResources(const ListResourcesRequest& req) {
  return call<ListResourcesResponse>("ListResources", req);
}

Result<Resource> Ipc::GetResource(const std::string& name) { return call<Resource>("GetResource", name); }

Result<std::vector<ECSContainer>> Ipc::ListECSContainers(const std::string& resourceID) {
  return call<std::vector<ECSContainer>>("ListECSContainers", resourceID);
}

Result<ConnectResourceReply> Ipc::ConnectResource(const ConnectResourceRequest& req) {
  return call<ConnectResourceReply>("ConnectResource", req);
}

Result<std::string> Ipc::DisconnectResource(const std::string& name) {
  auto r = call<DisconnectResourceReply>("DisconnectResource", name);
  if (!r) return fail(r.error());
  return r->NewContext;
}

Status Ipc::DisconnectAll() { return callEmpty("DisconnectAll", kEmpty); }

Result<std::vector<std::string>> Ipc::EvaluatePolicy(const json& input) {
  return call<std::vector<std::string>>("EvaluatePolicy", input);
}

Status Ipc::LoggedIn() { return callEmpty("LoggedIn", kEmpty); }

Result<bool> Ipc::IsNewVersionAvailable() { return call<bool>("IsNewVersionAvailable", kEmpty); }

Result<Credentials> Ipc::GetCredentials() { return call<Credentials>("GetCredentials", kEmpty); }

Result<DatabaseCredentials> Ipc::GetDatabaseCredentials() {
  return call<DatabaseCredentials>("GetDatabaseCredentials", kEmpty);
}

Result<Email> Ipc::GetEmail() { return call<Email>("GetEmail", kEmpty); }

Result<SignedDeviceInfo> Ipc::GetSignedDeviceInfo() { return call<SignedDeviceInfo>("GetSignedDeviceInfo", kEmpty); }

Result<Auth> Ipc::StartAuth() { return call<Auth>("StartAuth", kEmpty); }

Status Ipc::ContinueAuth(const std::string& sessionID) { return callEmpty("ContinueAuth", sessionID); }

Result<ContinueAuthResponse> Ipc::ContinueAuthRaw(const std::string& sessionID) {
  return call<ContinueAuthResponse>("ContinueAuthRaw", sessionID);
}

Result<bool> Ipc::CheckIfUserIsLoggedIn() { return call<bool>("CheckIfUserIsLoggedIn", kEmpty); }

Result<std::string> Ipc::GetSidecarHostnameByName(const std::string& name) {
  return call<std::string>("GetSidecarHostnameByName", name);
}

Result<bool> Ipc::Quit() { return call<bool>("Quit", kEmpty); }

Status Ipc::SetSecret(const std::string& key, const std::string& value) {
  return callEmpty("SetSecret", SetSecretRequest{key, value});
}

Result<std::string> Ipc::GetSecret(const std::string& key) { return call<std::string>("GetSecret", key); }

Status Ipc::DeleteSecret(const std::string& key) { return callEmpty("DeleteSecret", key); }

Status Ipc::SetUser(const User& user) { return callEmpty("SetUser", user); }

Status Ipc::Logout() { return callEmpty("Logout", kEmpty); }

Result<std::string> Ipc::GetToken() { return call<std::string>("GetToken", kEmpty); }

Result<bool> Ipc::IsHeadless() { return call<bool>("IsHeadless", kEmpty); }

Result<bool> Ipc::IsUsingApiKey() { return call<bool>("IsUsingApiKey", kEmpty); }

Result<ListConnectorS3AccessResponse> Ipc::ListConnectorS3Access(const ListConnectorS3AccessRequest& req) {
  return call<ListConnectorS3AccessResponse>("ListConnectorS3Access", req);
}

Result<ListConnectorS3AccessResponse> Ipc::ListConnectorS3AccessForAccount(
    const ListConnectorS3AccessForAccountRequest& req) {
  return call<ListConnectorS3AccessResponse>("ListConnectorS3AccessForAccount", req);
}

Result<GetOrgIdResponse> Ipc::GetOrgId() { return call<GetOrgIdResponse>("GetOrgId", kEmpty); }

}  // namespace ombrix::ipc
