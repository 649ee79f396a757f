#pragma once
// How the command line, the terminal browser and the native-messaging host call the agent.
// Each operation only packs its argument and unpacks the reply; on error there is no value
// (value_or({}) gives the zero value) and the error text is the agent's, unchanged.
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "ipc/client.h"
#include "ipc/methods.h"
#include "ipc/record_decode.h"
#include "ipc/types.h"

namespace ombrix::ipc {

class Ipc {
 public:
  explicit Ipc(std::shared_ptr<Caller> rpc) : RPC(std::move(rpc)) {}

  // Never fails: without an agent (or on any dial or handshake error) RPC is an UnavailableClient.
  static Ipc New(bool isSandboxed);
  // False when RPC is the UnavailableClient.
  bool IsAvailable() const;

  std::shared_ptr<Caller> RPC;

  // One method of the table; an absent reply record is the zero record.
  template <class Req, class Rep>
  Outcome<Rep> Call(const Method<Req, Rep>& method, const std::type_identity_t<Req>& req = {});

  Result<Agent> GetAgent();
  Result<ListResourcesResponse> ListResources(const ListResourcesRequest& req);
  Result<Resource> GetResource(const std::string& name);
  Result<std::vector<ECSContainer>> ListECSContainers(const std::string& resourceID);
  Result<ConnectResourceReply> ConnectResource(const ConnectResourceRequest& req);
  // The kubeconfig's current context after a Kubernetes disconnect, else empty.
  Result<std::string> DisconnectResource(const std::string& name);
  Status DisconnectAll();
  // input: an encoded RequestPolicyEvaluationInput.
  Result<std::vector<std::string>> EvaluatePolicy(const nlohmann::json& input);
  Status LoggedIn();
  Result<bool> IsNewVersionAvailable();
  Result<Credentials> GetCredentials();
  Result<DatabaseCredentials> GetDatabaseCredentials();
  Result<Email> GetEmail();
  Result<SignedDeviceInfo> GetSignedDeviceInfo();
  Result<Auth> StartAuth();
  Status ContinueAuth(const std::string& sessionID);
  Result<ContinueAuthResponse> ContinueAuthRaw(const std::string& sessionID);
  Result<bool> CheckIfUserIsLoggedIn();
  Result<std::string> GetSidecarHostnameByName(const std::string& name);
  Result<bool> Quit();
  Status SetSecret(const std::string& key, const std::string& value);
  Result<std::string> GetSecret(const std::string& key);
  Status DeleteSecret(const std::string& key);
  Status SetUser(const User& user);
  Status Logout();
  Result<std::string> GetToken();
  Result<bool> IsHeadless();
  Result<bool> IsUsingApiKey();
  Result<ListConnectorS3AccessResponse> ListConnectorS3Access(const ListConnectorS3AccessRequest& req);
  Result<ListConnectorS3AccessResponse> ListConnectorS3AccessForAccount(
      const ListConnectorS3AccessForAccountRequest& req);
  Result<GetOrgIdResponse> GetOrgId();
};

template <class Req, class Rep>
Outcome<Rep> Ipc::Call(const Method<Req, Rep>& method, const std::type_identity_t<Req>& req) {
  const std::string name = kServicePrefix + std::string(method.Name);
  nlohmann::json reply;
  auto st = RPC->Call(name, nlohmann::json(req), reply);
  if constexpr (std::is_same_v<Rep, Empty>) {
    return st;  // whatever came back is not looked at
  } else {
    if (!st) return fail(st.error());
    if (reply.is_null()) return Rep{};
    return DecodeRecord<Rep>(reply, "rpc: cannot decode reply of " + name);
  }
}

}  // namespace ombrix::ipc
