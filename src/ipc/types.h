/*
 * Plain structs paired with JSON conversions, which the macros at the end generate from lists of
 * member names. A member missing from its macro list still compiles but is neither written nor
 * read, so struct and list must change together. Nested records convert through their own pair of
 * functions, found by their namespace. Empty has hand-written conversions because it has no
 * members to list.
 */
#pragma once
// Records carried over the agent's local socket. Field names are the wire keys:
// fields are matched by name and absent ones decode as zero values.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/user.h"

namespace ombrix::ipc {

// One row of the technology table: how a kind of resource is handled.
struct Technology {
  // Technologies() fills these members by position, so reordering them would shift its flags,
  // while JSON matches by name and would not notice.
  std::string Name;
  bool Listed = false;
  bool HasProxy = false;
  bool HasConfig = false;
  // Table rows keep the leading "~" unexpanded, and leave this empty where HasConfig is false.
  std::string ConfigPath;
  bool AllowReconnect = false;
  bool SupportsAutoconnect = false;
  // Compares every member, including any added later.
  friend bool operator==(const Technology&, const Technology&) = default;
};

struct Agent {
  std::string Version;
  bool IsSandboxed = false;
};

struct Sidecar {
  std::string ID, Name, Hostname;
  // The initialiser is also the decoding default: a record without this key gets 0.
  int64_t LinkedPort = 0;
  std::string LinkID;
};

struct Connector {
  std::string ID, Name, Hostname;
  int64_t ListenerPort = 0;
  std::string ListenerID;
};

struct Resource {
  std::string ID, Name, DisplayName, Hostname;
  // Qualified because the member shares its type's name, which would otherwise change meaning
  // inside the struct.
  ipc::Technology Technology;
  std::string Provider;
  bool IsConnected = false;
  bool IsCurrentContext = false;
  int64_t LocalPort = 0;
  // This ConfigPath is separate from Technology.ConfigPath; in JSON they sit at different levels.
  std::string LocalPath, ConfigPath;
  int64_t Created = 0;
  std::vector<Sidecar> LinkedSidecars;
  std::vector<Connector> LinkedConnectors;
  std::string ClusterArn, ServiceName, TaskArn, ContainerArn, ContainerName, RuntimeId;
};

struct ECSContainer {
  // The six names after ResourceID match those in Resource, spelling included.
  std::string ResourceID, ClusterArn, ServiceName, TaskArn, ContainerArn, ContainerName, RuntimeId;
};

struct ConnectResourceRequest {
  std::string ResourceName, ResourceDisplayName, ConnectorName, TLSConfig, DebugConfig;
  // An omitted port and an explicit 0 look the same after decoding.
  int64_t LocalPort = 0;
  // The key is ECSRuntimeID here but RuntimeId in Resource and ECSContainer. A value sent under
  // the other spelling is ignored and this stays empty.
  std::string ECSTaskArn, ECSContainerName, ECSRuntimeID;
};

struct ConnectResourceReply {
  int64_t Port = 0;
  std::string Path, ConfigPath;
  bool IsCurrentContext = false;
  bool AlreadyConnected = false;
  bool Reconnected = false;
};

struct DisconnectResourceReply {
  std::string NewContext;
};

struct ListResourcesRequest {
  std::string Cursor, Order;
  // Narrower than the other integers here: the JSON library converts without a range check, so
  // 4294967297 would arrive as 1.
  int32_t Limit = 0;
};

struct ListResourcesResponse {
  std::vector<Resource> Resources;
  std::string NextCursor;
};

struct Credentials {
  // Both password members are written to JSON as they stand, so a dump of the record contains
  // them.
  std::string Username, Password, HashedPassword;
};

struct DatabaseCredentials {
  std::string Username, Password;
};

struct Email {
  // A member may share its class's name only while the class declares no constructor, so none can
  // be added here.
  std::string Email;
};

struct SignedDeviceInfo {
  // DeviceInfo travels as a string, so its text survives decoding unchanged, whereas a nested
  // object could be written back with its keys in another order.
  std::string DeviceInfo, Signature;
};

struct Auth {
  std::string SessionID, Token;
};

struct ContinueAuthResponse {
  // ExpiresAt is text while Resource's Created is a number; decoding a JSON number into it throws.
  std::string Status, Token, ExpiresAt;
  ipc::User User;
};

struct SetSecretRequest {
  std::string Key, Value;
};

struct ListConnectorS3AccessRequest {
  std::string S3BucketName;
};

struct ListConnectorS3AccessForAccountRequest {
  std::string AccountID, AccountName;
};

struct ConnectorS3Access {
  std::string ConnectorID, ConnectorName, ConnectorHostname;
  int64_t ConnectorPort = 0;
};

struct ListConnectorS3AccessResponse {
  std::vector<ConnectorS3Access> Accesses;
};

struct GetOrgIdResponse {
  std::string OrgId;
};

// A record with no fields: the argument or reply of methods that carry nothing.
struct Empty {};
// Writes {} where an untouched json value would be null.
inline void to_json(nlohmann::json& j, const Empty&) { j = nlohmann::json::object(); }
// Accepts any value, null included, and reads nothing from it.
inline void from_json(const nlohmann::json&, Empty&) {}

// The generated from_json ignores unknown keys and takes missing ones from a default-constructed
// object. A key that is present with the wrong type, such as null for a string, throws instead of
// falling back.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Technology, Name, Listed, HasProxy, HasConfig, ConfigPath,
                                                AllowReconnect, SupportsAutoconnect)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Agent, Version, IsSandboxed)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Sidecar, ID, Name, Hostname, LinkedPort, LinkID)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Connector, ID, Name, Hostname, ListenerPort, ListenerID)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Resource, ID, Name, DisplayName, Hostname, Technology, Provider,
                                                IsConnected, IsCurrentContext, LocalPort, LocalPath, ConfigPath,
                                                Created, LinkedSidecars, LinkedConnectors, ClusterArn, ServiceName,
                                                TaskArn, ContainerArn, ContainerName, RuntimeId)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ECSContainer, ResourceID, ClusterArn, ServiceName, TaskArn,
                                                ContainerArn, ContainerName, RuntimeId)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ConnectResourceRequest, ResourceName, ResourceDisplayName,
                                                ConnectorName, TLSConfig, DebugConfig, LocalPort, ECSTaskArn,
                                                ECSContainerName, ECSRuntimeID)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ConnectResourceReply, Port, Path, ConfigPath, IsCurrentContext,
                                                AlreadyConnected, Reconnected)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DisconnectResourceReply, NewContext)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ListResourcesRequest, Cursor, Order, Limit)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ListResourcesResponse, Resources, NextCursor)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Credentials, Username, Password, HashedPassword)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DatabaseCredentials, Username, Password)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Email, Email)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SignedDeviceInfo, DeviceInfo, Signature)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Auth, SessionID, Token)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(User, ID, OrgId, FirstName, LastName, Email)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ContinueAuthResponse, Status, Token, ExpiresAt, User)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SetSecretRequest, Key, Value)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ListConnectorS3AccessRequest, S3BucketName)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ListConnectorS3AccessForAccountRequest, AccountID, AccountName)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ConnectorS3Access, ConnectorID, ConnectorName, ConnectorHostname,
                                                ConnectorPort)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ListConnectorS3AccessResponse, Accesses)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(GetOrgIdResponse, OrgId)

}  // namespace ombrix::ipc
