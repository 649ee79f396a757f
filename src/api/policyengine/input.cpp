/*
 * Converts RequestPolicyEvaluationInput to and from JSON through one set of field listings. Each
 * fields overload hands pairs of key and member to a visitor: Encoder writes them into an ordered
 * object, Decoder looks them up in a parsed one, and both recurse through encode or decode into
 * nested records and lists. Text passes through parseInput, inputFromJson and decode, and the
 * first error becomes the result. A member left out of its listing is skipped in both directions.
 */
#include "api/policyengine/input.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace ombrix::policyengine {
namespace {

// One listing per record serves both directions.
template <class V> void fields(V& v, Application& x) {
  v("id", x.ID); v("name", x.Name); v("environment", x.Environment);
}
template <class V> void fields(V& v, User& x) {
  v("id", x.ID); v("type", x.Type); v("username", x.Username); v("email", x.Email);
  v("groups", x.Groups); v("group_ids", x.GroupIds);
}
template <class V> void fields(V& v, HardwareInfo& x) {
  v("model_name", x.ModelName); v("model_identifier", x.ModelIdentifier); v("model_number", x.ModelNumber);
  v("system_firmware_version", x.SystemFirmwareVer); v("os_loader_version", x.OSLoaderVer);
  v("serial_number", x.SerialNumber); v("hardware_uuid", x.HardwareUUID);
  v("provisioning_udid", x.ProvisioningUDID); v("activation_lock_status", x.ActivationLockStatus);
}
template <class V> void fields(V& v, SoftwareInfo& x) {
  v("system_version", x.SystemVersion); v("kernel_version", x.KernelVersion); v("boot_volume", x.BootVolume);
  v("boot_mode", x.BootMode); v("computer_name", x.ComputerName); v("user_name", x.UserName);
  v("secure_virtual_memory", x.SecureVirtualMemory);
  v("system_integrity_protection", x.SystemIntegrityProtection); v("time_since_boot", x.TimeSinceBoot);
}
template <class V> void fields(V& v, DeviceInfo& x) { v("hardware", x.HardwareInfo); v("software", x.SoftwareInfo); }
template <class V> void fields(V& v, Datastore& x) {
  v("id", x.ID); v("name", x.Name); v("technology", x.Technology); v("hostname", x.Hostname);
}
template <class V> void fields(V& v, Connector& x) { v("id", x.ID); v("name", x.Name); }
template <class V> void fields(V& v, Space& x) { v("id", x.ID); v("name", x.Name); }
template <class V> void fields(V& v, AWSAccount& x) { v("account_id", x.AccountId); v("region", x.Region); }
template <class V> void fields(V& v, AWSEC2& x) { v("instance_id", x.InstanceId); v("tags", x.Tags); }
template <class V> void fields(V& v, AWSECS& x) {
  v("cluster_name", x.ClusterName); v("service_name", x.ServiceName); v("task_id", x.TaskId);
  v("container_name", x.ContainerName); v("task_tags", x.TaskTags);
}
template <class V> void fields(V& v, AWS& x) { v("account", x.Account); v("ec2", x.EC2); v("ecs", x.ECS); }
template <class V> void fields(V& v, Column& x) {
  v("index", x.Index); v("parent_column_path", x.ParentColumnPath); v("parent_column_type", x.ParentColumnType);
  v("parent_is_array", x.ParentIsArray); v("parent_index", x.ParentIndex);
  v("parent_data_type", x.ParentDataType); v("sub_column", x.SubColumn); v("data_type", x.DataType);
  v("name", x.Name); v("path", x.Path); v("tags", x.Tags); v("data_label", x.DataLabel); v("value", x.Value);
  v("array_index", x.ArrayIndex); v("json_path", x.JsonPath); v("start", x.Start); v("end", x.End);
}
template <class V> void fields(V& v, Image& x) {
  v("width", x.Width); v("height", x.Height); v("faces_count", x.FacesCount);
}
template <class V> void fields(V& v, Video& x) { v("width", x.Width); v("height", x.Height); v("faces", x.Faces); }
template <class V> void fields(V& v, File& x) {
  v("file_name", x.FileName); v("file_type", x.FileType); v("path", x.Path); v("tags", x.Tags);
  v("data_label", x.DataLabel); v("columns", x.Columns); v("image", x.Image); v("video", x.Video);
}
// This order is the order of keys in the output, since ordered_json keeps insertion order. Keys
// are spelled out because no rule derives them: ColumnTags is columns_tags, and PolicyRuleType
// keeps its capitals.
template <class V> void fields(V& v, RequestPolicyEvaluationInput& x) {
  v("PolicyRuleType", x.PolicyRuleType); v("table_name", x.TableName); v("application", x.Application);
  v("client_ip_address", x.ClientIPAddress); v("client_tls", x.ClientTLS); v("statement_type", x.StatementType);
  v("db_name", x.DbName); v("schema_paths", x.SchemaPaths); v("table_paths", x.TablePaths);
  v("columns_tags", x.ColumnTags); v("column_name", x.ColumnName); v("column_path", x.ColumnPath);
  v("data_label", x.DataLabel); v("user_type", x.UserType); v("user", x.User); v("end_user", x.EndUser);
  v("device", x.Device); v("native_user", x.NativeUser); v("datastore", x.Datastore); v("resource", x.Resource);
  v("connector", x.Connector); v("columns", x.Columns); v("file", x.File); v("aws", x.AWS); v("space", x.Space);
}

// ---- writing

nlohmann::ordered_json encode(const std::string& s) { return s; }
nlohmann::ordered_json encode(bool b) { return b; }
nlohmann::ordered_json encode(int64_t n) { return n; }
// The two JSON types store objects differently, so the value goes through text. Its keys come out
// sorted, as nlohmann::json holds them, and dump throws if a string is not valid UTF-8.
nlohmann::ordered_json encode(const nlohmann::json& any) { return nlohmann::ordered_json::parse(any.dump()); }
// Declared before Encoder so that its call can find them: for a std::vector<std::string>,
// argument-dependent lookup at instantiation searches std, not this namespace.
template <class T>
nlohmann::ordered_json encode(const std::vector<T>& list);
template <class T>
nlohmann::ordered_json encode(const T& record);

struct Encoder {
  nlohmann::ordered_json& out;
  template <class T>
  void operator()(const char* key, const T& value) { out[key] = encode(value); }
};

template <class T>
nlohmann::ordered_json encode(const std::vector<T>& list) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& item : list) out.push_back(encode(item));
  return out;
}

template <class T>
nlohmann::ordered_json encode(const T& record) {
  auto out = nlohmann::ordered_json::object();
  Encoder e{out};
  // fields takes a mutable reference so that Decoder can fill the record; Encoder binds members as
  // const, so the cast leads to no write.
  fields(e, const_cast<T&>(record));
  return out;
}

// ---- reading

bool sameFolded(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal reads as many characters of b as a has. The casts
  // matter because tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// An exact match wins. Among keys that differ from it in case, the first in sorted order is taken:
// for db_name, DB_NAME beats Db_name because B sorts before b.
const nlohmann::json* findKey(const nlohmann::json& obj, std::string_view key) {
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (sameFolded(it.key(), key)) return &*it;
  return nullptr;
}

std::string kindOf(const nlohmann::json& v) {
  if (v.is_string()) return "string";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

// The path in where grows by one key per nesting level, so a number for the region of an AWS
// account is reported at RequestPolicyEvaluationInput.aws.account.region.
Status mismatch(const nlohmann::json& v, const std::string& where, const char* type) {
  return fail("json: cannot unmarshal " + kindOf(v) + " into field " + where + " of type " + type);
}

Status decode(const nlohmann::json& v, std::string& out, const std::string& where) {
  if (!v.is_string()) return mismatch(v, where, "string");
  out = v.get<std::string>();
  return {};
}
Status decode(const nlohmann::json& v, bool& out, const std::string& where) {
  if (!v.is_boolean()) return mismatch(v, where, "bool");
  out = v.get<bool>();
  return {};
}
Status decode(const nlohmann::json& v, int64_t& out, const std::string& where) {
  // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
  // too, so this branch must come first. 18446744073709551615 exceeds the int64 maximum of
  // 9223372036854775807 and is refused instead of becoming -1.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return mismatch(v, where, "int64");
    out = static_cast<int64_t>(v.get<uint64_t>());
    return {};
  }
  // Signed integers such as -1 pass; 1.5 and even 1.0 are held as floats and are refused.
  if (!v.is_number_integer()) return mismatch(v, where, "int64");
  out = v.get<int64_t>();
  return {};
}
Status decode(const nlohmann::json& v, nlohmann::json& out, const std::string&) {
  out = v;
  return {};
}
template <class T>
Status decode(const nlohmann::json& v, std::vector<T>& out, const std::string& where);
template <class T>
Status decode(const nlohmann::json& v, T& record, const std::string& where);

struct Decoder {
  const nlohmann::json& obj;
  const std::string& where;
  Status status{};
  template <class T>
  void operator()(const char* key, T& value) {
    // Once a key fails the rest are skipped, so status keeps the first error in listing order, not
    // document order.
    if (!status) return;
    const nlohmann::json* v = findKey(obj, key);
    if (!v || v->is_null()) return;
    status = decode(*v, value, where + "." + key);
  }
};

template <class T>
Status decode(const nlohmann::json& v, std::vector<T>& out, const std::string& where) {
  if (!v.is_array()) return mismatch(v, where, "list");
  // Elements start at their defaults, so a null entry keeps its place: a list of one object and a
  // null yields two items. out is replaced after all of them have decoded.
  std::vector<T> items(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i].is_null()) continue;
    if (auto st = decode(v[i], items[i], where); !st) return st;
  }
  out = std::move(items);
  return {};
}

// A record is filled in place, unlike a list, so a failure can leave earlier members set;
// inputFromJson then returns the error and drops the partial input.
template <class T>
Status decode(const nlohmann::json& v, T& record, const std::string& where) {
  if (!v.is_object()) return mismatch(v, where, "object");
  Decoder d{v, where};
  fields(d, record);
  return d.status;
}

}  // namespace

nlohmann::ordered_json toJson(const RequestPolicyEvaluationInput& input) { return encode(input); }

Result<RequestPolicyEvaluationInput> inputFromJson(const nlohmann::json& doc) {
  RequestPolicyEvaluationInput input;
  if (doc.is_null()) return input;
  // Checked ahead of decode so that the message speaks of a value, since the root has no field
  // path.
  if (!doc.is_object())
    return fail("json: cannot unmarshal " + kindOf(doc) + " into value of type RequestPolicyEvaluationInput");
  if (auto st = decode(doc, input, "RequestPolicyEvaluationInput"); !st) return std::unexpected(st.error());
  return input;
}

Result<RequestPolicyEvaluationInput> parseInput(std::string_view text) {
  // Syntax errors, empty text included, arrive as exceptions and gain the prefix; wrong kinds are
  // returned by inputFromJson and pass through without it.
  try {
    return inputFromJson(nlohmann::json::parse(text));
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("invalid JSON: ") + e.what());
  }
}

void to_json(nlohmann::json& j, const RequestPolicyEvaluationInput& input) {
  // Going through text turns ordered_json into nlohmann::json, whose keys are sorted, so the
  // listing order is lost here.
  j = nlohmann::json::parse(toJson(input).dump());
}

void from_json(const nlohmann::json& j, RequestPolicyEvaluationInput& input) {
  auto parsed = inputFromJson(j);
  // A codec hook returns void, so the error has to become an exception. input is assigned
  // afterwards and stays unchanged when this throws.
  if (!parsed) throw nlohmann::json::type_error::create(302, parsed.error().text(), nullptr);
  input = std::move(*parsed);
}

}  // namespace ombrix::policyengine
