#pragma once
// Every method of the Ipc service, typed: the name on the wire and the records it carries, as
// the agent registers them and clients call them.
#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "ipc/types.h"

namespace ombrix::ipc {

inline constexpr const char* kServiceName = "Ipc";
inline constexpr const char* kServicePrefix = "Ipc.";

// Name is without the service prefix. An Empty reply carries nothing but success or the error.
template <class Req, class Rep>
struct Method {
  using Request = Req;
  using Reply = Rep;
  std::string_view Name;
};

// What a call gives back and a handler may return: Status when the reply is Empty.
template <class Rep>
using Outcome = std::conditional_t<std::is_same_v<Rep, Empty>, Status, Result<Rep>>;

inline constexpr Method<Empty, Agent> kGetAgent{"GetAgent"};
inline constexpr Method<ListResourcesRequest, ListResourcesResponse> kListResources{"ListResources"};
inline constexpr Method<std::string, Resource> kGetResource{"GetResource"};
inline constexpr Method<std::string, std::vector<ECSContainer>> kListECSContainers{"ListECSContainers"};
inline constexpr Method<ConnectResourceRequest, ConnectResourceReply> kConnectResource{"ConnectResource"};
inline constexpr Method<std::string, DisconnectResourceReply> kDisconnectResource{"DisconnectResource"};
inline constexpr Method<Empty, Empty> kDisconnectAll{"DisconnectAll"};
// The argument is an encoded RequestPolicyEvaluationInput, read by the handler itself.
inline constexpr Method<nlohmann::json, std::vector<std::string>> kEvaluatePolicy{"EvaluatePolicy"};
inline constexpr Method<Empty, Empty> kLoggedIn{"LoggedIn"};
inline constexpr Method<Empty, bool> kIsNewVersionAvailable{"IsNewVersionAvailable"};
inline constexpr Method<Empty, Credentials> kGetCredentials{"GetCredentials"};
inline constexpr Method<Empty, DatabaseCredentials> kGetDatabaseCredentials{"GetDatabaseCredentials"};
inline constexpr Method<Empty, Email> kGetEmail{"GetEmail"};
inline constexpr Method<Empty, SignedDeviceInfo> kGetSignedDeviceInfo{"GetSignedDeviceInfo"};
inline constexpr Method<Empty, Auth> kStartAuth{"StartAuth"};
inline constexpr Method<std::string, Empty> kContinueAuth{"ContinueAuth"};
inline constexpr Method<std::string, ContinueAuthResponse> kContinueAuthRaw{"ContinueAuthRaw"};
inline constexpr Method<Empty, bool> kCheckIfUserIsLoggedIn{"CheckIfUserIsLoggedIn"};
inline constexpr Method<std::string, std::string> kGetSidecarHostnameByName{"GetSidecarHostnameByName"};
inline constexpr Method<Empty, bool> kQuit{"Quit"};
inline constexpr Method<SetSecretRequest, Empty> kSetSecret{"SetSecret"};
inline constexpr Method<std::string, std::string> kGetSecret{"GetSecret"};
inline constexpr Method<std::string, Empty> kDeleteSecret{"DeleteSecret"};
inline constexpr Method<User, Empty> kSetUser{"SetUser"};
inline constexpr Method<Empty, Empty> kLogout{"Logout"};
inline constexpr Method<Empty, std::string> kGetToken{"GetToken"};
inline constexpr Method<Empty, bool> kIsHeadless{"IsHeadless"};
inline constexpr Method<Empty, bool> kIsUsingApiKey{"IsUsingApiKey"};
inline constexpr Method<ListConnectorS3AccessRequest, ListConnectorS3AccessResponse> kListConnectorS3Access{
    "ListConnectorS3Access"};
inline constexpr Method<ListConnectorS3AccessForAccountRequest, ListConnectorS3AccessResponse>
    kListConnectorS3AccessForAccount{"ListConnectorS3AccessForAccount"};
inline constexpr Method<Empty, GetOrgIdResponse> kGetOrgId{"GetOrgId"};

// Every descriptor, for whatever must cover them all; a new method is listed here too.
inline constexpr std::tuple kAllMethods{
    kGetAgent,          kListResources,         kGetResource,
    kListECSContainers, kConnectResource,       kDisconnectResource,
    kDisconnectAll,     kEvaluatePolicy,        kLoggedIn,
    kIsNewVersionAvailable, kGetCredentials,    kGetDatabaseCredentials,
    kGetEmail,          kGetSignedDeviceInfo,   kStartAuth,
    kContinueAuth,      kContinueAuthRaw,       kCheckIfUserIsLoggedIn,
    kGetSidecarHostnameByName, kQuit,           kSetSecret,
    kGetSecret,         kDeleteSecret,          kSetUser,
    kLogout,            kGetToken,              kIsHeadless,
    kIsUsingApiKey,     kListConnectorS3Access, kListConnectorS3AccessForAccount,
    kGetOrgId,
};

// The names of kAllMethods, in the same order.
inline constexpr auto kMethods = std::apply(
    [](const auto&... m) { return std::array<std::string_view, sizeof...(m)>{m.Name...}; }, kAllMethods);

static_assert(
    [] {
      for (std::size_t i = 0; i < kMethods.size(); ++i)
        for (std::size_t j = i + 1; j < kMethods.size(); ++j)
          if (kMethods[i] == kMethods[j]) return false;
      return true;
    }(),
    "every method is listed once");

}  // namespace ombrix::ipc
