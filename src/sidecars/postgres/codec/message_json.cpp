/*
 * Turns a message variant into an ordered JSON object for logging. toJson visits the variant,
 * writes the type name first and then merges what the matching fields overload returns. Two
 * concepts steer this at compile time: Shown detects whether an overload exists, and Secret
 * suppresses the contents of authentication messages regardless. Long payloads pass through clip,
 * while names, tags and startup parameters go in whole.
 */
#include "sidecars/postgres/codec/message_json.h"

#include <type_traits>

namespace ombrix::sidecars::postgres::codec {
namespace {

using Json = nlohmann::ordered_json;

// A log line never carries more than this of one value (a COPY chunk or a large column).
constexpr std::size_t kMaxShown = 4096;

// Counts bytes, not characters. A value of 4096 bytes is kept whole; one of 5000 keeps its first
// 4096 and ends in "... (5000 bytes)".
Json clip(const std::string& s) {
  if (s.size() <= kMaxShown) return s;
  return s.substr(0, kMaxShown) + "... (" + std::to_string(s.size()) + " bytes)";
}

// SQL NULL becomes JSON null, so it stays distinct from an empty string.
Json value(const NullableBytes& v) { return v ? clip(*v) : Json(nullptr); }
Json values(const std::vector<NullableBytes>& v) {
  Json out = Json::array();
  for (auto& x : v) out.push_back(value(x));
  return out;
}
// Made a string because the JSON library would store a bare char as a number.
Json chr(char c) { return std::string(1, c); }

// These types show their name alone even if a fields overload is added for them later. A new
// message that carries credentials belongs in this list.
template <class T>
concept Secret = std::is_same_v<T, PasswordMessage> || std::is_same_v<T, SASLInitialResponse> ||
                 std::is_same_v<T, SASLResponse> || std::is_same_v<T, GSSResponse> ||
                 std::is_same_v<T, AuthenticationSASLContinue> || std::is_same_v<T, AuthenticationSASLFinal> ||
                 std::is_same_v<T, AuthenticationGSSContinue> || std::is_same_v<T, AuthenticationMD5Password>;

// Only the fields worth reading in a log, in the order shown; everything not listed shows its
// type alone.
Json fields(const StartupMessage& m) {
  return {{"ProtocolVersion", m.ProtocolVersion}, {"Parameters", parametersJson(m)}};
}
// SecretKey is left out on purpose. The double braces matter here and below: the library builds an
// object when every inner list is a pair starting with a string.
Json fields(const CancelRequest& m) { return {{"ProcessID", m.ProcessID}}; }
Json fields(const Bind& m) {
  return {{"DestinationPortal", m.DestinationPortal}, {"PreparedStatement", m.PreparedStatement},
          {"ParameterFormatCodes", m.ParameterFormatCodes}, {"Parameters", values(m.Parameters)},
          {"ResultFormatCodes", m.ResultFormatCodes}};
}
// The constraint is essential: an open template would accept every message type, making Shown true
// for all of them and breaking the build on those without these members.
template <class T>
  requires std::is_same_v<T, Close> || std::is_same_v<T, Describe>
Json fields(const T& m) {
  return {{"ObjectType", chr(m.ObjectType)}, {"Name", m.Name}};
}
Json fields(const CopyData& m) { return {{"Data", clip(m.Data)}}; }
Json fields(const CopyFail& m) { return {{"Message", clip(m.Message)}}; }
Json fields(const Execute& m) { return {{"Portal", m.Portal}, {"MaxRows", m.MaxRows}}; }
Json fields(const FunctionCall& m) {
  return {{"Function", m.Function}, {"ArgFormatCodes", m.ArgFormatCodes}, {"Arguments", values(m.Arguments)},
          {"ResultFormatCode", m.ResultFormatCode}};
}
Json fields(const Parse& m) {
  return {{"Name", m.Name}, {"Query", clip(m.Query)}, {"ParameterOIDs", m.ParameterOIDs}};
}
Json fields(const Query& m) { return {{"String", clip(m.String)}}; }
Json fields(const AuthenticationSASL& m) { return {{"AuthMechanisms", m.AuthMechanisms}}; }
Json fields(const BackendKeyData& m) { return {{"ProcessID", m.ProcessID}}; }
Json fields(const CommandComplete& m) { return {{"CommandTag", m.CommandTag}}; }
template <class T>
  requires std::is_same_v<T, CopyInResponse> || std::is_same_v<T, CopyOutResponse> ||
           std::is_same_v<T, CopyBothResponse>
Json fields(const T& m) {
  return {{"OverallFormat", m.OverallFormat}, {"ColumnFormatCodes", m.ColumnFormatCodes}};
}
Json fields(const DataRow& m) { return {{"Values", values(m.Values)}}; }
// Keys are the one-character field codes. Should a code repeat, the last value wins.
Json fields(const NoticeFields& m) {
  Json f = Json::object();
  for (auto& [code, v] : m.Fields) f[std::string(1, code)] = v;
  return {{"Fields", f}};
}
Json fields(const FunctionCallResponse& m) { return {{"Result", value(m.Result)}}; }
Json fields(const NegotiateProtocolVersion& m) {
  return {{"NewestMinorProtocol", m.NewestMinorProtocol}, {"UnrecognizedOptions", m.UnrecognizedOptions}};
}
Json fields(const NotificationResponse& m) {
  return {{"PID", m.PID}, {"Channel", m.Channel}, {"Payload", clip(m.Payload)}};
}
Json fields(const ParameterDescription& m) { return {{"ParameterOIDs", m.ParameterOIDs}}; }
Json fields(const ParameterStatus& m) { return {{"Name", m.Name}, {"Value", m.Value}}; }
Json fields(const ReadyForQuery& m) { return {{"TxStatus", chr(m.TxStatus)}}; }
Json fields(const RowDescription& m) {
  Json list = Json::array();
  for (auto& f : m.Fields)
    list.push_back(Json{{"Name", f.Name},
                        {"TableOID", f.TableOID},
                        {"TableAttributeNumber", f.TableAttributeNumber},
                        {"DataTypeOID", f.DataTypeOID},
                        {"DataTypeSize", f.DataTypeSize},
                        {"TypeModifier", f.TypeModifier},
                        {"Format", f.Format}});
  return {{"Fields", list}};
}

// Has to follow all the fields overloads. They sit in an unnamed namespace, where
// argument-dependent lookup does not find them, so one declared further down would be missed
// silently and its message logged by type alone.
template <class T>
concept Shown = requires(const T& m) { fields(m); };

template <class V>
Json toJsonOf(const V& msg) {
  return std::visit(
      [](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        Json j = Json::object();
        j["Type"] = T::kName;
        // Must be if constexpr: types without an overload would not compile if the call were
        // instantiated. update adds to j, which keeps Type in front.
        if constexpr (!Secret<T> && Shown<T>) j.update(fields(m));
        return j;
      },
      msg);
}


}  // namespace

Json toJson(const FrontendMessage& m) { return toJsonOf(m); }
Json toJson(const BackendMessage& m) { return toJsonOf(m); }

// Also serves the StartupMessage overload above.
Json parametersJson(const StartupMessage& m) {
  Json j = Json::object();
  for (auto& [k, v] : m.Parameters) j[k] = v;
  return j;
}

}  // namespace ombrix::sidecars::postgres::codec
