/*
 * Plain value records that mirror the JSON document, nested under RequestPolicyEvaluationInput,
 * with the functions that convert it. Default member values stand for absent keys, so an empty
 * JSON object parses to a default-constructed input. Records compare member by member. A new
 * member takes part in that comparison at once, but reaches JSON only after it is added to the
 * matching fields listing in input.cpp.
 */
#pragma once
// The input of a policy dry run, as the command line reads it and IPC carries it.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace ombrix::policyengine {

struct Application {
  std::string ID, Name, Environment;
  friend bool operator==(const Application&, const Application&) = default;
};

struct User {
  std::string ID, Type, Username, Email;
  std::vector<std::string> Groups, GroupIds;
  friend bool operator==(const User&, const User&) = default;
};

struct HardwareInfo {
  std::string ModelName, ModelIdentifier, ModelNumber, SystemFirmwareVer, OSLoaderVer, SerialNumber,
      HardwareUUID, ProvisioningUDID, ActivationLockStatus;
  friend bool operator==(const HardwareInfo&, const HardwareInfo&) = default;
};

struct SoftwareInfo {
  std::string SystemVersion, KernelVersion, BootVolume, BootMode, ComputerName, UserName, SecureVirtualMemory,
      SystemIntegrityProtection, TimeSinceBoot;
  friend bool operator==(const SoftwareInfo&, const SoftwareInfo&) = default;
};

// The types are qualified because each member has the name of its own type. Unqualified, the name
// would change meaning inside the class, which compilers may reject. The same holds in File and
// RequestPolicyEvaluationInput.
struct DeviceInfo {
  policyengine::HardwareInfo HardwareInfo;
  policyengine::SoftwareInfo SoftwareInfo;
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

struct Datastore {
  std::string ID, Name, Technology, Hostname;
  // Never read from or written to JSON: input given as JSON always has port 0.
  int32_t Port = 0;
  // Port counts here, so a datastore with port 5432 is not equal to its own JSON round trip, which
  // has 0.
  friend bool operator==(const Datastore&, const Datastore&) = default;
};

struct Connector {
  std::string ID, Name;
  friend bool operator==(const Connector&, const Connector&) = default;
};

struct Space {
  std::string ID, Name;
  friend bool operator==(const Space&, const Space&) = default;
};

struct AWSAccount {
  std::string AccountId, Region;
  friend bool operator==(const AWSAccount&, const AWSAccount&) = default;
};

struct AWSEC2 {
  std::string InstanceId;
  std::vector<std::string> Tags;
  friend bool operator==(const AWSEC2&, const AWSEC2&) = default;
};

struct AWSECS {
  std::string ClusterName, ServiceName, TaskId, ContainerName;
  std::vector<std::string> TaskTags;
  friend bool operator==(const AWSECS&, const AWSECS&) = default;
};

struct AWS {
  AWSAccount Account;
  AWSEC2 EC2;
  AWSECS ECS;
  friend bool operator==(const AWS&, const AWS&) = default;
};

struct Column {
  int64_t Index = 0;
  std::string ParentColumnPath, ParentColumnType;
  bool ParentIsArray = false;
  int64_t ParentIndex = 0;
  std::string ParentDataType;
  bool SubColumn = false;
  std::string DataType, Name, Path;
  std::vector<std::string> Tags;
  std::string DataLabel;
  // Compared by JSON equality, in which the integer 1 and the float 1.0 are equal.
  nlohmann::json Value;  // any JSON value; null when absent
  int64_t ArrayIndex = 0;
  std::string JsonPath;
  int64_t Start = 0, End = 0;
  friend bool operator==(const Column&, const Column&) = default;
};

// Here faces are a number under the key faces_count; Video has a bool under the key faces. Sending
// one kind for the other is an error.
struct Image {
  int64_t Width = 0, Height = 0, FacesCount = 0;
  friend bool operator==(const Image&, const Image&) = default;
};

struct Video {
  int64_t Width = 0, Height = 0;
  bool Faces = false;
  friend bool operator==(const Video&, const Video&) = default;
};

struct File {
  std::string FileName, FileType, Path;
  std::vector<std::string> Tags;
  std::string DataLabel;
  std::vector<Column> Columns;
  policyengine::Image Image;
  policyengine::Video Video;
  friend bool operator==(const File&, const File&) = default;
};

struct RequestPolicyEvaluationInput {
  std::string PolicyRuleType;
  std::string TableName;
  policyengine::Application Application;
  std::string ClientIPAddress;
  // The initializer is needed: inputFromJson declares its input without braces and skips absent
  // keys, so a bare bool would stay indeterminate.
  bool ClientTLS = false;
  std::string StatementType;
  std::string DbName;
  std::vector<std::string> SchemaPaths;
  std::vector<std::string> TablePaths;
  std::vector<std::string> ColumnTags;
  std::string ColumnName;
  std::string ColumnPath;
  std::string DataLabel;
  std::string UserType;
  policyengine::User User;
  // Filled from its own key, end_user, and not from user when absent. The type stays qualified
  // because the member above hides the name User.
  policyengine::User EndUser;
  DeviceInfo Device;
  std::string NativeUser;
  policyengine::Datastore Datastore;
  policyengine::Datastore Resource;
  policyengine::Connector Connector;
  std::vector<policyengine::Column> Columns;
  policyengine::File File;
  policyengine::AWS AWS;
  policyengine::Space Space;
  friend bool operator==(const RequestPolicyEvaluationInput&, const RequestPolicyEvaluationInput&) = default;
};

// Keys in field order; every key written, lists as arrays.
nlohmann::ordered_json toJson(const RequestPolicyEvaluationInput& input);
// Absent or null keys leave zero values, unknown keys are ignored, keys also match
// regardless of case; a value of the wrong kind is an error.
Result<RequestPolicyEvaluationInput> inputFromJson(const nlohmann::json& doc);
// Text that is not JSON, empty text included, gives an error that begins with "invalid JSON: ".
// The bare literal null is accepted and gives a default input.
Result<RequestPolicyEvaluationInput> parseInput(std::string_view text);

// For JSON codecs (IPC): from_json throws nlohmann::json::type_error on a bad value.
void to_json(nlohmann::json& j, const RequestPolicyEvaluationInput& input);
// input keeps its old value when this throws. These two must stay in the record's namespace, where
// the library finds them by argument-dependent lookup.
void from_json(const nlohmann::json& j, RequestPolicyEvaluationInput& input);

}  // namespace ombrix::policyengine
