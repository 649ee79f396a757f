#pragma once
// Every method of the Ipc service, as the agent registers them and clients call them.
#include <array>
#include <string_view>

namespace ombrix::ipc {

inline constexpr const char* kServiceName = "Ipc";
inline constexpr const char* kServicePrefix = "Ipc.";

inline constexpr std::array<std::string_view, 31> kMethods = {
    "GetAgent",          "ListResources",         "GetResource",
    "ListECSContainers", "ConnectResource",       "DisconnectResource",
    "DisconnectAll",     "EvaluatePolicy",        "LoggedIn",
    "IsNewVersionAvailable", "GetCredentials",    "GetDatabaseCredentials",
    "GetEmail",          "GetSignedDeviceInfo",   "StartAuth",
    "ContinueAuth",      "ContinueAuthRaw",       "CheckIfUserIsLoggedIn",
    "GetSidecarHostnameByName", "Quit",           "SetSecret",
    "GetSecret",         "DeleteSecret",          "SetUser",
    "Logout",            "GetToken",              "IsHeadless",
    "IsUsingApiKey",     "ListConnectorS3Access", "ListConnectorS3AccessForAccount",
    "GetOrgId",
};

}  // namespace ombrix::ipc
