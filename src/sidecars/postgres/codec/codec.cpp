/*
 * Turns message bodies into typed structs and back. The read and write overloads walk a struct's
 * members in the same order; decodeAs runs a reader and accepts the result only if the body was
 * used up exactly, while encodeVariant opens the frame, adds an authentication code where there is
 * one and calls the writer. Two tables map type bytes to structs, and decoding and naming share
 * them, so a name agrees with what decoding would yield. The field code doesn't return errors:
 * they stay in the BodyReader or BodyWriter until ok, done or finish is asked.
 */
#include "sidecars/postgres/codec/codec.h"

#include <cstdio>
#include <optional>
#include <type_traits>

namespace ombrix::sidecars::postgres::codec {
namespace {

// Matches structs without data members, so a message that is only a type byte needs no pair of its
// own. A struct with members but no overload fails to compile instead of being skipped in silence.
template <class T>
concept Empty = std::is_empty_v<T>;

// ---- bodies, one pair per message with fields ----

template <Empty T>
void read(BodyReader&, T&) {}
template <Empty T>
void write(BodyWriter&, const T&) {}

// The count comes from the other side, so the loop also stops once a read has failed, and the
// vector grows as it goes instead of being reserved up front. A count of 65535 with nothing behind
// it adds at most one element. That element is of no consequence, as decodeAs drops the whole
// message.
void readFormats(BodyReader& r, std::vector<std::int16_t>& v) {
  std::size_t n = r.count16();
  for (std::size_t i = 0; i < n && r.ok(); ++i) v.push_back(r.i16());
}
void writeFormats(BodyWriter& w, const std::vector<std::int16_t>& v) {
  w.count16(v.size());
  for (auto f : v) w.i16(f);
}
void readValues(BodyReader& r, std::vector<NullableBytes>& v) {
  std::size_t n = r.count16();
  for (std::size_t i = 0; i < n && r.ok(); ++i) v.push_back(r.nullableBytes());
}
void writeValues(BodyWriter& w, const std::vector<NullableBytes>& v) {
  w.count16(v.size());
  for (auto& x : v) w.nullableBytes(x);
}
void readOids(BodyReader& r, std::vector<std::uint32_t>& v) {
  std::size_t n = r.count16();
  for (std::size_t i = 0; i < n && r.ok(); ++i) v.push_back(r.u32());
}
void writeOids(BodyWriter& w, const std::vector<std::uint32_t>& v) {
  w.count16(v.size());
  for (auto x : v) w.u32(x);
}

// The data runs to the end of the body without a length or terminator, so zero bytes inside it are
// kept.
void read(BodyReader& r, CopyData& m) { m.Data = r.rest(); }
void write(BodyWriter& w, const CopyData& m) { w.bytes(m.Data); }

// The three lists each carry their own count. With both names and all lists empty the body is 1 +
// 1 + 2 + 2 + 2 = 8 bytes.
void read(BodyReader& r, Bind& m) {
  m.DestinationPortal = r.cstring();
  m.PreparedStatement = r.cstring();
  readFormats(r, m.ParameterFormatCodes);
  readValues(r, m.Parameters);
  readFormats(r, m.ResultFormatCodes);
}
void write(BodyWriter& w, const Bind& m) {
  w.cstring(m.DestinationPortal);
  w.cstring(m.PreparedStatement);
  writeFormats(w, m.ParameterFormatCodes);
  writeValues(w, m.Parameters);
  writeFormats(w, m.ResultFormatCodes);
}

// Close and Describe have one layout, and the constraint keeps this template from competing with
// the other overloads. ObjectType is passed on as it stands, whatever the byte.
template <class T>
  requires std::is_same_v<T, Close> || std::is_same_v<T, Describe>
void read(BodyReader& r, T& m) {
  m.ObjectType = static_cast<char>(r.u8());
  m.Name = r.cstring();
}
template <class T>
  requires std::is_same_v<T, Close> || std::is_same_v<T, Describe>
void write(BodyWriter& w, const T& m) {
  w.u8(static_cast<std::uint8_t>(m.ObjectType));
  w.cstring(m.Name);
}

void read(BodyReader& r, CopyFail& m) { m.Message = r.cstring(); }
void write(BodyWriter& w, const CopyFail& m) { w.cstring(m.Message); }

void read(BodyReader& r, Execute& m) {
  m.Portal = r.cstring();
  // Zero means no row limit in the protocol.
  m.MaxRows = r.u32();
}
void write(BodyWriter& w, const Execute& m) {
  w.cstring(m.Portal);
  w.u32(m.MaxRows);
}

// The two counts are independent: the protocol lets no format code, or a single one, cover all the
// arguments, so they are not compared here.
void read(BodyReader& r, FunctionCall& m) {
  m.Function = r.u32();
  readFormats(r, m.ArgFormatCodes);
  readValues(r, m.Arguments);
  m.ResultFormatCode = r.i16();
}
void write(BodyWriter& w, const FunctionCall& m) {
  w.u32(m.Function);
  writeFormats(w, m.ArgFormatCodes);
  writeValues(w, m.Arguments);
  w.i16(m.ResultFormatCode);
}

void read(BodyReader& r, Parse& m) {
  m.Name = r.cstring();
  m.Query = r.cstring();
  readOids(r, m.ParameterOIDs);
}
void write(BodyWriter& w, const Parse& m) {
  w.cstring(m.Name);
  w.cstring(m.Query);
  writeOids(w, m.ParameterOIDs);
}

void read(BodyReader& r, PasswordMessage& m) { m.Password = r.cstring(); }
void write(BodyWriter& w, const PasswordMessage& m) { w.cstring(m.Password); }

void read(BodyReader& r, SASLInitialResponse& m) {
  m.AuthMechanism = r.cstring();
  // Nullable, because a client may name a mechanism without sending data yet, which differs from
  // sending empty data.
  m.Data = r.nullableBytes();
}
void write(BodyWriter& w, const SASLInitialResponse& m) {
  w.cstring(m.AuthMechanism);
  w.nullableBytes(m.Data);
}

// One opaque blob up to the end of the body. For the authentication requests among these,
// decodeAuthentication has already consumed the code, so it doesn't end up in Data.
template <class T>
  requires std::is_same_v<T, SASLResponse> || std::is_same_v<T, GSSResponse> ||
           std::is_same_v<T, AuthenticationGSSContinue> || std::is_same_v<T, AuthenticationSASLContinue> ||
           std::is_same_v<T, AuthenticationSASLFinal>
void read(BodyReader& r, T& m) {
  m.Data = r.rest();
}
template <class T>
  requires std::is_same_v<T, SASLResponse> || std::is_same_v<T, GSSResponse> ||
           std::is_same_v<T, AuthenticationGSSContinue> || std::is_same_v<T, AuthenticationSASLContinue> ||
           std::is_same_v<T, AuthenticationSASLFinal>
void write(BodyWriter& w, const T& m) {
  w.bytes(m.Data);
}

void read(BodyReader& r, Query& m) { m.String = r.cstring(); }
void write(BodyWriter& w, const Query& m) { w.cstring(m.String); }

void read(BodyReader& r, AuthenticationMD5Password& m) {
  // Takes exactly four bytes. A shorter body fails the reader and a longer one leaves bytes over,
  // and decodeAs refuses both.
  for (auto& b : m.Salt) b = r.u8();
}
void write(BodyWriter& w, const AuthenticationMD5Password& m) {
  for (auto b : m.Salt) w.u8(b);
}

void read(BodyReader& r, AuthenticationSASL& m) {
  for (;;) {
    std::string mech = r.cstring();
    // An empty name closes the list. A body that ends without one leaves through the ok() test
    // instead, and decodeAs then reports it as malformed.
    if (!r.ok() || mech.empty()) break;
    m.AuthMechanisms.push_back(std::move(mech));
  }
}
void write(BodyWriter& w, const AuthenticationSASL& m) {
  for (auto& mech : m.AuthMechanisms) w.cstring(mech);
  // This zero is the empty name at which the reader stops; without mechanisms it is the whole
  // list.
  w.u8(0);
}

void read(BodyReader& r, BackendKeyData& m) {
  m.ProcessID = r.u32();
  m.SecretKey = r.rest();
}
void write(BodyWriter& w, const BackendKeyData& m) {
  w.u32(m.ProcessID);
  w.bytes(m.SecretKey);
}

void read(BodyReader& r, CommandComplete& m) { m.CommandTag = r.cstring(); }
void write(BodyWriter& w, const CommandComplete& m) { w.cstring(m.CommandTag); }

// OverallFormat is a single byte, while the column codes and their count are 16 bits wide.
template <class T>
  requires std::is_same_v<T, CopyInResponse> || std::is_same_v<T, CopyOutResponse> ||
           std::is_same_v<T, CopyBothResponse>
void read(BodyReader& r, T& m) {
  m.OverallFormat = r.u8();
  readFormats(r, m.ColumnFormatCodes);
}
template <class T>
  requires std::is_same_v<T, CopyInResponse> || std::is_same_v<T, CopyOutResponse> ||
           std::is_same_v<T, CopyBothResponse>
void write(BodyWriter& w, const T& m) {
  w.u8(m.OverallFormat);
  writeFormats(w, m.ColumnFormatCodes);
}

void read(BodyReader& r, DataRow& m) { readValues(r, m.Values); }
void write(BodyWriter& w, const DataRow& m) { writeValues(w, m.Values); }

// Takes pairs of code and string up to a zero code byte. The closing zero is required: "SERROR"
// with its terminator is one whole field, yet it is refused because nothing follows it.
void read(BodyReader& r, NoticeFields& m) {
  for (;;) {
    auto code = static_cast<char>(r.u8());
    if (!r.ok() || code == 0) break;
    std::string value = r.cstring();
    m.Fields.emplace_back(code, std::move(value));
  }
}
// Fields without a value are left out, as servers do.
void write(BodyWriter& w, const NoticeFields& m) {
  for (auto& [code, value] : m.Fields) {
    // A zero code would read back as the end of the list and cut off the fields after it.
    if (value.empty() || code == 0) continue;
    w.u8(static_cast<std::uint8_t>(code));
    w.cstring(value);
  }
  w.u8(0);
}

void read(BodyReader& r, FunctionCallResponse& m) { m.Result = r.nullableBytes(); }
void write(BodyWriter& w, const FunctionCallResponse& m) { w.nullableBytes(m.Result); }

void read(BodyReader& r, NegotiateProtocolVersion& m) {
  m.NewestMinorProtocol = r.u32();
  // This count is 32 bits wide, unlike the 16-bit ones of the other lists. The ok() test ends the
  // loop when the strings run out, however large the count.
  std::size_t n = r.count32();
  for (std::size_t i = 0; i < n && r.ok(); ++i) m.UnrecognizedOptions.push_back(r.cstring());
}
void write(BodyWriter& w, const NegotiateProtocolVersion& m) {
  w.u32(m.NewestMinorProtocol);
  w.u32(static_cast<std::uint32_t>(m.UnrecognizedOptions.size()));
  for (auto& o : m.UnrecognizedOptions) w.cstring(o);
}

void read(BodyReader& r, NotificationResponse& m) {
  m.PID = r.u32();
  m.Channel = r.cstring();
  m.Payload = r.cstring();
}
void write(BodyWriter& w, const NotificationResponse& m) {
  w.u32(m.PID);
  w.cstring(m.Channel);
  w.cstring(m.Payload);
}

void read(BodyReader& r, ParameterDescription& m) { readOids(r, m.ParameterOIDs); }
void write(BodyWriter& w, const ParameterDescription& m) { writeOids(w, m.ParameterOIDs); }

void read(BodyReader& r, ParameterStatus& m) {
  m.Name = r.cstring();
  m.Value = r.cstring();
}
void write(BodyWriter& w, const ParameterStatus& m) {
  w.cstring(m.Name);
  w.cstring(m.Value);
}

void read(BodyReader& r, ReadyForQuery& m) { m.TxStatus = static_cast<char>(r.u8()); }
void write(BodyWriter& w, const ReadyForQuery& m) { w.u8(static_cast<std::uint8_t>(m.TxStatus)); }

// A column takes its name, a zero and 18 bytes of numbers, so one called "id" needs 21. A column
// cut short is still appended, but the message is then refused as a whole.
void read(BodyReader& r, RowDescription& m) {
  std::size_t n = r.count16();
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    FieldDescription f;
    f.Name = r.cstring();
    f.TableOID = r.u32();
    f.TableAttributeNumber = r.u16();
    f.DataTypeOID = r.u32();
    f.DataTypeSize = r.i16();
    f.TypeModifier = r.i32();
    f.Format = r.i16();
    m.Fields.push_back(std::move(f));
  }
}
void write(BodyWriter& w, const RowDescription& m) {
  w.count16(m.Fields.size());
  for (auto& f : m.Fields) {
    w.cstring(f.Name);
    w.u32(f.TableOID);
    w.u16(f.TableAttributeNumber);
    w.u32(f.DataTypeOID);
    w.i16(f.DataTypeSize);
    w.i32(f.TypeModifier);
    w.i16(f.Format);
  }
}

// ---- dispatch ----

template <class T, class V>
Result<V> decodeAs(BodyReader& r) {
  // The reader may already stand past a leading code, as with authentication requests and first
  // messages, so T's reader sees just what follows it.
  T m;
  read(r, m);
  // Covers two failures: a field that ran off the end, and bytes left over. A Query body of "a", a
  // zero and "extra" yields its string and is still refused for the five bytes behind it.
  if (!r.done()) return fail(std::string("malformed ") + T::kName + " message");
  return V(std::move(m));
}

// For frames whose type byte was enough to choose T, so nothing of the body has been read yet.
template <class T, class V>
Result<V> decodeAs(std::string_view body) {
  BodyReader r(body);
  return decodeAs<T, V>(r);
}

Result<BackendMessage> decodeAuthentication(std::string_view body) {
  using V = BackendMessage;
  // The same reader is passed on to decodeAs, which continues after the code: of an 8-byte MD5
  // body it sees the 4 salt bytes.
  BodyReader r(body);
  std::uint32_t code = r.u32();
  // Asked before the switch, since a body shorter than 4 bytes holds no code to choose by.
  if (!r.ok()) return fail("malformed authentication message");
  switch (code) {
    case kAuthOk: return decodeAs<AuthenticationOk, V>(r);
    case kAuthKerberosV5: return decodeAs<AuthenticationKerberosV5, V>(r);
    case kAuthCleartextPassword: return decodeAs<AuthenticationCleartextPassword, V>(r);
    case kAuthMD5Password: return decodeAs<AuthenticationMD5Password, V>(r);
    case kAuthSCMCredential: return decodeAs<AuthenticationSCMCredential, V>(r);
    case kAuthGSS: return decodeAs<AuthenticationGSS, V>(r);
    case kAuthGSSContinue: return decodeAs<AuthenticationGSSContinue, V>(r);
    case kAuthSSPI: return decodeAs<AuthenticationSSPI, V>(r);
    case kAuthSASL: return decodeAs<AuthenticationSASL, V>(r);
    case kAuthSASLContinue: return decodeAs<AuthenticationSASLContinue, V>(r);
    case kAuthSASLFinal: return decodeAs<AuthenticationSASLFinal, V>(r);
  }
  return fail("unknown authentication type: " + std::to_string(code));
}

// Makes a type byte readable in error texts: '?' stays '?', while 0x01 becomes the text 0x01.
// Space (0x20) and DEL (0x7f) lie just outside the range and are shown in hex too.
std::string typeText(char type) {
  // Where char is signed, a byte such as 0x80 would be negative and print with its sign extended;
  // the cast keeps it to two hex digits.
  auto u = static_cast<unsigned char>(type);
  if (u >= 0x21 && u < 0x7f) return std::string(1, type);
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", u);
  return buf;
}

// Picks out the authentication structs by their constant, so the encoder needs no list of them.
template <class T>
concept HasAuthCode = requires { T::kAuthCode; };
// The messages that can open a connection and have no type byte. Encoding recognises them here;
// for decoding, the caller has to know it is reading a first message and use decodeStartup.
template <class T>
concept Untyped = std::is_same_v<T, StartupMessage> || std::is_same_v<T, SSLRequest> ||
                  std::is_same_v<T, GSSEncRequest> || std::is_same_v<T, CancelRequest>;

// Pairs of strings follow the version, and the last zero is an empty key that closes them. It is
// needed even when there are no parameters.
void writeStartup(BodyWriter& w, const StartupMessage& m) {
  w.u32(m.ProtocolVersion);
  for (auto& [k, v] : m.Parameters) {
    w.cstring(k);
    w.cstring(v);
  }
  w.u8(0);
}
// The code stands where a StartupMessage has its version and is the whole body.
void writeStartup(BodyWriter& w, const SSLRequest&) { w.u32(kSSLRequestCode); }
void writeStartup(BodyWriter& w, const GSSEncRequest&) { w.u32(kGSSEncRequestCode); }
void writeStartup(BodyWriter& w, const CancelRequest& m) {
  w.u32(kCancelRequestCode);
  w.u32(m.ProcessID);
  w.bytes(m.SecretKey);
}

template <class V>
Status encodeVariant(std::string& out, const V& msg) {
  return std::visit(
      [&out](const auto& m) -> Status {
        using T = std::decay_t<decltype(m)>;
        BodyWriter w(out);
        if constexpr (Untyped<T>) {
          // Zero asks for a frame without a type byte, which then starts with the length word.
          w.begin(0);
          writeStartup(w, m);
        } else {
          w.begin(T::kType);
          // The body writers don't know about the code, so it has to go in before them, just as
          // decodeAuthentication takes it off before the body readers run.
          if constexpr (HasAuthCode<T>) w.u32(T::kAuthCode);
          write(w, m);
        }
        // The writers return nothing, so a failure such as a zero byte inside a string comes out
        // here.
        return w.finish();
      },
      msg);
}

}  // namespace

// Without a type byte, the first 32-bit word decides: it is either one of three request codes or a
// protocol version.
Result<FrontendMessage> decodeStartup(std::string_view body) {
  using V = FrontendMessage;
  BodyReader r(body);
  std::uint32_t code = r.u32();
  if (!r.ok()) return fail("malformed startup message");
  switch (code) {
    case kSSLRequestCode: return decodeAs<SSLRequest, V>(r);
    case kGSSEncRequestCode: return decodeAs<GSSEncRequest, V>(r);
    case kCancelRequestCode: {
      // Decoded by hand because an empty key has to be refused as well, which decodeAs would let
      // through. rest() takes all that is left, so there can be no bytes over.
      CancelRequest m;
      m.ProcessID = r.u32();
      m.SecretKey = r.rest();
      if (!r.ok() || m.SecretKey.empty()) return fail("malformed CancelRequest message");
      return V(std::move(m));
    }
  }
  // The high half is the major version. 196608 is 3.0 and passes, as does any other minor version
  // of 3; 131072 shifts down to 2 and is refused.
  if ((code >> 16) != 3) return fail("unsupported startup message code: " + std::to_string(code));
  StartupMessage m;
  m.ProtocolVersion = code;
  for (;;) {
    std::string key = r.cstring();
    // Comes before the test for an empty key, so a body cut off ahead of its closing zero is
    // reported rather than taken for a finished list.
    if (!r.ok()) return fail("malformed StartupMessage message");
    // Only an empty key ends the list; a parameter with an empty value is kept.
    if (key.empty()) break;
    std::string value = r.cstring();
    if (!r.ok()) return fail("malformed StartupMessage message");
    // The lookup must come before key is moved from. With user=a and then user=b the message is
    // refused, so neither value silently wins.
    if (m.get(key)) return fail("duplicate startup parameter: " + key);
    m.Parameters.emplace_back(std::move(key), std::move(value));
  }
  if (!r.done()) return fail("malformed StartupMessage message");
  return V(std::move(m));
}

namespace {

// Calls f.template operator()<T>() with the message type a frame of this type byte is; nothing
// for an unknown type.
template <class R, class F>
std::optional<R> withFrontendType(char type, std::uint32_t authType, F&& f) {
  // The labels come from the structs, and two equal labels would not compile. That is why the four
  // messages that share PasswordMessage's byte are told apart by the inner switch.
  switch (type) {
    case Bind::kType: return f.template operator()<Bind>();
    case Close::kType: return f.template operator()<Close>();
    case CopyData::kType: return f.template operator()<CopyData>();
    case CopyDone::kType: return f.template operator()<CopyDone>();
    case CopyFail::kType: return f.template operator()<CopyFail>();
    case Describe::kType: return f.template operator()<Describe>();
    case Execute::kType: return f.template operator()<Execute>();
    case Flush::kType: return f.template operator()<Flush>();
    case FunctionCall::kType: return f.template operator()<FunctionCall>();
    case Parse::kType: return f.template operator()<Parse>();
    case Query::kType: return f.template operator()<Query>();
    case Sync::kType: return f.template operator()<Sync>();
    case Terminate::kType: return f.template operator()<Terminate>();
    case PasswordMessage::kType:
      // After kAuthSASL the client names a mechanism along with its first data; after the later
      // SASL steps the body is raw data with no name in front, so one reader can't serve both.
      switch (authType) {
        case kAuthSASL: return f.template operator()<SASLInitialResponse>();
        case kAuthSASLContinue:
        case kAuthSASLFinal: return f.template operator()<SASLResponse>();
        case kAuthGSS:
        case kAuthGSSContinue:
        case kAuthSSPI: return f.template operator()<GSSResponse>();
        // Other codes, kAuthOk among them, read as a zero-terminated password.
        default: return f.template operator()<PasswordMessage>();
      }
  }
  return std::nullopt;
}

// As above for the server's messages, but for authentication requests ('R'), whose type is in
// their body.
template <class R, class F>
std::optional<R> withBackendType(char type, F&& f) {
  switch (type) {
    case BackendKeyData::kType: return f.template operator()<BackendKeyData>();
    case BindComplete::kType: return f.template operator()<BindComplete>();
    case CloseComplete::kType: return f.template operator()<CloseComplete>();
    case CommandComplete::kType: return f.template operator()<CommandComplete>();
    case CopyInResponse::kType: return f.template operator()<CopyInResponse>();
    case CopyOutResponse::kType: return f.template operator()<CopyOutResponse>();
    case CopyBothResponse::kType: return f.template operator()<CopyBothResponse>();
    // CopyData and CopyDone appear in both tables because either side may send them.
    case CopyData::kType: return f.template operator()<CopyData>();
    case CopyDone::kType: return f.template operator()<CopyDone>();
    case DataRow::kType: return f.template operator()<DataRow>();
    case EmptyQueryResponse::kType: return f.template operator()<EmptyQueryResponse>();
    case ErrorResponse::kType: return f.template operator()<ErrorResponse>();
    case NoticeResponse::kType: return f.template operator()<NoticeResponse>();
    case FunctionCallResponse::kType: return f.template operator()<FunctionCallResponse>();
    case NegotiateProtocolVersion::kType: return f.template operator()<NegotiateProtocolVersion>();
    case NoData::kType: return f.template operator()<NoData>();
    case NotificationResponse::kType: return f.template operator()<NotificationResponse>();
    case ParameterDescription::kType: return f.template operator()<ParameterDescription>();
    case ParameterStatus::kType: return f.template operator()<ParameterStatus>();
    case ParseComplete::kType: return f.template operator()<ParseComplete>();
    case PortalSuspended::kType: return f.template operator()<PortalSuspended>();
    case ReadyForQuery::kType: return f.template operator()<ReadyForQuery>();
    case RowDescription::kType: return f.template operator()<RowDescription>();
  }
  return std::nullopt;
}

}  // namespace

Result<FrontendMessage> decodeFrontend(char type, std::string_view body, std::uint32_t authType) {
  using V = FrontendMessage;
  // Two layers come back: the optional tells whether the type byte is known, and the Result inside
  // it whether the body was well formed.
  auto m = withFrontendType<Result<V>>(type, authType, [&]<class T>() { return decodeAs<T, V>(body); });
  if (m) return std::move(*m);
  return fail("unknown frontend message type: " + typeText(type));
}

Result<BackendMessage> decodeBackend(char type, std::string_view body) {
  using V = BackendMessage;
  // Must come before the table, which has no entry for 'R' and would make it look unknown.
  if (type == 'R') return decodeAuthentication(body);
  auto m = withBackendType<Result<V>>(type, [&]<class T>() { return decodeAs<T, V>(body); });
  if (m) return std::move(*m);
  return fail("unknown backend message type: " + typeText(type));
}

// Runs the same table with a lambda that never touches a body, so the name costs no decoding.
const char* frontendName(char type, std::uint32_t authType) {
  return withFrontendType<const char*>(type, authType, []<class T>() { return T::kName; }).value_or(nullptr);
}

const char* backendName(char type) {
  return withBackendType<const char*>(type, []<class T>() { return T::kName; }).value_or(nullptr);
}

// CopyData and CopyDone belong to both variants, so passing one bare would be ambiguous between
// these overloads; the caller has to name the variant.
Status encodeTo(std::string& out, const FrontendMessage& m) { return encodeVariant(out, m); }
Status encodeTo(std::string& out, const BackendMessage& m) { return encodeVariant(out, m); }

}  // namespace ombrix::sidecars::postgres::codec
