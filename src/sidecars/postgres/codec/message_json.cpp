#include "sidecars/postgres/codec/message_json.h"

#include <type_traits>

namespace ombrix::sidecars::postgres::pgwire {
namespace {

using Json = nlohmann::ordered_json;

// A log line never carries more than this of one value (a COPY chunk or a large column).
constexpr std::size_t kMaxShown = 4096;

Json clip(const std::string& s) {
  if (s.size() <= kMaxShown) return s;
  return s.substr(0, kMaxShown) + "... (" + std::to_string(s.size()) + " bytes)";
}

Json value(const NullableBytes& v) { return v ? clip(*v) : Json(nullptr); }
Json values(const std::vector<NullableBytes>& v) {
  Json out = Json::array();
  for (auto& x : v) out.push_back(value(x));
  return out;
}
Json chr(char c) { return std::string(1, c); }

template <class T>
concept Secret = std::is_same_v<T, PasswordMessage> || std::is_same_v<T, SASLInitialResponse> ||
                 std::is_same_v<T, SASLResponse> || std::is_same_v<T, GSSResponse> ||
                 std::is_same_v<T, AuthenticationSASLContinue> || std::is_same_v<T, AuthenticationSASLFinal> ||
                 std::is_same_v<T, AuthenticationGSSContinue> || std::is_same_v<T, AuthenticationMD5Password>;

// Only the fields worth reading in a log; everything not listed shows its type alone.
void fill(Json& j, const StartupMessage& m) {
  j["ProtocolVersion"] = m.ProtocolVersion;
  j["Parameters"] = parametersJson(m);
}
void fill(Json& j, const CancelRequest& m) { j["ProcessID"] = m.ProcessID; }
void fill(Json& j, const Bind& m) {
  j["DestinationPortal"] = m.DestinationPortal;
  j["PreparedStatement"] = m.PreparedStatement;
  j["ParameterFormatCodes"] = m.ParameterFormatCodes;
  j["Parameters"] = values(m.Parameters);
  j["ResultFormatCodes"] = m.ResultFormatCodes;
}
template <class T>
  requires std::is_same_v<T, Close> || std::is_same_v<T, Describe>
void fill(Json& j, const T& m) {
  j["ObjectType"] = chr(m.ObjectType);
  j["Name"] = m.Name;
}
void fill(Json& j, const CopyData& m) { j["Data"] = clip(m.Data); }
void fill(Json& j, const CopyFail& m) { j["Message"] = clip(m.Message); }
void fill(Json& j, const Execute& m) {
  j["Portal"] = m.Portal;
  j["MaxRows"] = m.MaxRows;
}
void fill(Json& j, const FunctionCall& m) {
  j["Function"] = m.Function;
  j["ArgFormatCodes"] = m.ArgFormatCodes;
  j["Arguments"] = values(m.Arguments);
  j["ResultFormatCode"] = m.ResultFormatCode;
}
void fill(Json& j, const Parse& m) {
  j["Name"] = m.Name;
  j["Query"] = clip(m.Query);
  j["ParameterOIDs"] = m.ParameterOIDs;
}
void fill(Json& j, const Query& m) { j["String"] = clip(m.String); }
void fill(Json& j, const AuthenticationSASL& m) { j["AuthMechanisms"] = m.AuthMechanisms; }
void fill(Json& j, const BackendKeyData& m) { j["ProcessID"] = m.ProcessID; }
void fill(Json& j, const CommandComplete& m) { j["CommandTag"] = m.CommandTag; }
template <class T>
  requires std::is_same_v<T, CopyInResponse> || std::is_same_v<T, CopyOutResponse> ||
           std::is_same_v<T, CopyBothResponse>
void fill(Json& j, const T& m) {
  j["OverallFormat"] = m.OverallFormat;
  j["ColumnFormatCodes"] = m.ColumnFormatCodes;
}
void fill(Json& j, const DataRow& m) { j["Values"] = values(m.Values); }
void fill(Json& j, const NoticeFields& m) {
  Json f = Json::object();
  for (auto& [code, v] : m.Fields) f[std::string(1, code)] = v;
  j["Fields"] = f;
}
void fill(Json& j, const FunctionCallResponse& m) { j["Result"] = value(m.Result); }
void fill(Json& j, const NegotiateProtocolVersion& m) {
  j["NewestMinorProtocol"] = m.NewestMinorProtocol;
  j["UnrecognizedOptions"] = m.UnrecognizedOptions;
}
void fill(Json& j, const NotificationResponse& m) {
  j["PID"] = m.PID;
  j["Channel"] = m.Channel;
  j["Payload"] = clip(m.Payload);
}
void fill(Json& j, const ParameterDescription& m) { j["ParameterOIDs"] = m.ParameterOIDs; }
void fill(Json& j, const ParameterStatus& m) {
  j["Name"] = m.Name;
  j["Value"] = m.Value;
}
void fill(Json& j, const ReadyForQuery& m) { j["TxStatus"] = chr(m.TxStatus); }
void fill(Json& j, const RowDescription& m) {
  Json fields = Json::array();
  for (auto& f : m.Fields)
    fields.push_back(Json{{"Name", f.Name},
                          {"TableOID", f.TableOID},
                          {"TableAttributeNumber", f.TableAttributeNumber},
                          {"DataTypeOID", f.DataTypeOID},
                          {"DataTypeSize", f.DataTypeSize},
                          {"TypeModifier", f.TypeModifier},
                          {"Format", f.Format}});
  j["Fields"] = fields;
}

template <class T>
concept Fillable = requires(Json& j, const T& m) { fill(j, m); };

template <class V>
Json toJsonOf(const V& msg) {
  return std::visit(
      [](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        Json j = Json::object();
        j["Type"] = T::kName;
        if constexpr (!Secret<T> && Fillable<T>) fill(j, m);
        return j;
      },
      msg);
}

template <class V>
Json summaryOf(const V& msg, std::uint32_t length) {
  Json j = Json::object();
  j["Type"] = std::visit([](const auto& m) { return std::decay_t<decltype(m)>::kName; }, msg);
  j["Length"] = length;
  return j;
}

}  // namespace

Json toJson(const FrontendMessage& m) { return toJsonOf(m); }
Json toJson(const BackendMessage& m) { return toJsonOf(m); }
Json summaryJson(const FrontendMessage& m, std::uint32_t length) { return summaryOf(m, length); }
Json summaryJson(const BackendMessage& m, std::uint32_t length) { return summaryOf(m, length); }

Json parametersJson(const StartupMessage& m) {
  Json j = Json::object();
  for (auto& [k, v] : m.Parameters) j[k] = v;
  return j;
}

}  // namespace ombrix::sidecars::postgres::pgwire
