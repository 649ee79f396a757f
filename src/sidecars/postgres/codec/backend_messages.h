/*
 * Plain structs that carry their own wire identity as static constants: a type byte and a
 * printable name, plus a request code in the authentication family. The codec picks a struct by
 * the frame's type byte, or for type 'R' by the code at the start of the body, and fills its
 * members in wire order; encoding reads the same constants back. Structs without data members are
 * served by one generic empty reader and writer, so giving one of them a member calls for a
 * matching read and write pair.
 */
#pragma once
// The messages a server sends.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sidecars/postgres/codec/copy_messages.h"
#include "sidecars/postgres/codec/wire_format.h"

namespace ombrix::sidecars::postgres::codec {

// Authentication request codes; the last one seen also tells how a client's 'p' message reads.
inline constexpr std::uint32_t kAuthOk = 0;
inline constexpr std::uint32_t kAuthKerberosV5 = 2;
inline constexpr std::uint32_t kAuthCleartextPassword = 3;
inline constexpr std::uint32_t kAuthMD5Password = 5;
inline constexpr std::uint32_t kAuthSCMCredential = 6;
inline constexpr std::uint32_t kAuthGSS = 7;
inline constexpr std::uint32_t kAuthGSSContinue = 8;
inline constexpr std::uint32_t kAuthSSPI = 9;
inline constexpr std::uint32_t kAuthSASL = 10;
inline constexpr std::uint32_t kAuthSASLContinue = 11;
inline constexpr std::uint32_t kAuthSASLFinal = 12;

// These structs share the type byte 'R', so kAuthCode is what tells them apart, and its presence
// makes the encoder write the code ahead of the body. Static members take no room, which lets a
// struct with nothing else still count as empty.
#define OMBRIX_PG_AUTH(Name, Code)                 \
  static constexpr char kType = 'R';               \
  static constexpr std::uint32_t kAuthCode = Code; \
  static constexpr const char* kName = #Name;

struct AuthenticationOk {
  OMBRIX_PG_AUTH(AuthenticationOk, kAuthOk)
};
struct AuthenticationKerberosV5 {
  OMBRIX_PG_AUTH(AuthenticationKerberosV5, kAuthKerberosV5)
};
struct AuthenticationCleartextPassword {
  OMBRIX_PG_AUTH(AuthenticationCleartextPassword, kAuthCleartextPassword)
};
// The salt has a set size, so the body is 8 bytes: 4 for the code and 4 for the salt.
struct AuthenticationMD5Password {
  OMBRIX_PG_AUTH(AuthenticationMD5Password, kAuthMD5Password)
  std::array<std::uint8_t, 4> Salt{};
};
struct AuthenticationSCMCredential {
  OMBRIX_PG_AUTH(AuthenticationSCMCredential, kAuthSCMCredential)
};
struct AuthenticationGSS {
  OMBRIX_PG_AUTH(AuthenticationGSS, kAuthGSS)
};
struct AuthenticationGSSContinue {
  OMBRIX_PG_AUTH(AuthenticationGSSContinue, kAuthGSSContinue)
  std::string Data;
};
struct AuthenticationSSPI {
  OMBRIX_PG_AUTH(AuthenticationSSPI, kAuthSSPI)
};
// The names travel as zero-terminated strings closed by an empty one, so an empty name inside the
// list would end it early for the reader.
struct AuthenticationSASL {
  OMBRIX_PG_AUTH(AuthenticationSASL, kAuthSASL)
  std::vector<std::string> AuthMechanisms;
};
struct AuthenticationSASLContinue {
  OMBRIX_PG_AUTH(AuthenticationSASLContinue, kAuthSASLContinue)
  std::string Data;
};
struct AuthenticationSASLFinal {
  OMBRIX_PG_AUTH(AuthenticationSASLFinal, kAuthSASLFinal)
  std::string Data;
};

#undef OMBRIX_PG_AUTH

// SecretKey is whatever follows the process id in the body; no length is sent for it.
struct BackendKeyData {
  static constexpr char kType = 'K';
  static constexpr const char* kName = "BackendKeyData";
  std::uint32_t ProcessID = 0;
  std::string SecretKey;  // 4 bytes in protocol 3.0
};

struct BindComplete {
  static constexpr char kType = '2';
  static constexpr const char* kName = "BindComplete";
};

struct CloseComplete {
  static constexpr char kType = '3';
  static constexpr const char* kName = "CloseComplete";
};

struct CommandComplete {
  static constexpr char kType = 'C';
  static constexpr const char* kName = "CommandComplete";
  std::string CommandTag;
};

// The three copy responses have one layout and share a reader and a writer; the type byte alone
// tells them apart.
struct CopyInResponse {
  static constexpr char kType = 'G';
  static constexpr const char* kName = "CopyInResponse";
  std::uint8_t OverallFormat = 0;
  std::vector<std::int16_t> ColumnFormatCodes;
};

struct CopyOutResponse {
  static constexpr char kType = 'H';
  static constexpr const char* kName = "CopyOutResponse";
  std::uint8_t OverallFormat = 0;
  std::vector<std::int16_t> ColumnFormatCodes;
};

struct CopyBothResponse {
  static constexpr char kType = 'W';
  static constexpr const char* kName = "CopyBothResponse";
  std::uint8_t OverallFormat = 0;
  std::vector<std::int16_t> ColumnFormatCodes;
};

// A value can be null or a byte string, and an empty string is not null.
struct DataRow {
  static constexpr char kType = 'D';
  static constexpr const char* kName = "DataRow";
  std::vector<NullableBytes> Values;
};

struct EmptyQueryResponse {
  static constexpr char kType = 'I';
  static constexpr const char* kName = "EmptyQueryResponse";
};

// Error and notice fields in the order received: a one-byte code and its text.
struct NoticeFields {
  // A list rather than a map, so order, repeated codes and codes unknown to this program survive
  // decoding.
  std::vector<std::pair<char, std::string>> Fields;

  // Gives the first match when a code repeats and null when it is absent. The pointer leads into
  // Fields, so changing that vector can invalidate it.
  const std::string* field(char code) const {
    for (auto& [c, v] : Fields)
      if (c == code) return &v;
    return nullptr;
  }
};

// The field list comes from the base, so the reader and writer for NoticeFields serve both this
// struct and NoticeResponse.
struct ErrorResponse : NoticeFields {
  static constexpr char kType = 'E';
  static constexpr const char* kName = "ErrorResponse";
};

struct NoticeResponse : NoticeFields {
  static constexpr char kType = 'N';
  static constexpr const char* kName = "NoticeResponse";
};

struct FunctionCallResponse {
  static constexpr char kType = 'V';
  static constexpr const char* kName = "FunctionCallResponse";
  NullableBytes Result;
};

struct NegotiateProtocolVersion {
  static constexpr char kType = 'v';
  static constexpr const char* kName = "NegotiateProtocolVersion";
  std::uint32_t NewestMinorProtocol = 0;
  std::vector<std::string> UnrecognizedOptions;
};

// Case matters in type bytes: 'n' here and 'N' for NoticeResponse are different messages, as are
// 's' and 'S', 't' and 'T', 'v' and 'V'.
struct NoData {
  static constexpr char kType = 'n';
  static constexpr const char* kName = "NoData";
};

struct NotificationResponse {
  static constexpr char kType = 'A';
  static constexpr const char* kName = "NotificationResponse";
  std::uint32_t PID = 0;
  std::string Channel, Payload;
};

struct ParameterDescription {
  static constexpr char kType = 't';
  static constexpr const char* kName = "ParameterDescription";
  std::vector<std::uint32_t> ParameterOIDs;
};

struct ParameterStatus {
  static constexpr char kType = 'S';
  static constexpr const char* kName = "ParameterStatus";
  std::string Name, Value;
};

struct ParseComplete {
  static constexpr char kType = '1';
  static constexpr const char* kName = "ParseComplete";
};

struct PortalSuspended {
  static constexpr char kType = 's';
  static constexpr const char* kName = "PortalSuspended";
};

struct ReadyForQuery {
  static constexpr char kType = 'Z';
  static constexpr const char* kName = "ReadyForQuery";
  // In the protocol 'I' is idle, 'T' inside a transaction and 'E' inside a failed one.
  char TxStatus = 'I';
};

// Members stand in wire order: a zero-terminated name, then six numbers that take 18 bytes
// together.
struct FieldDescription {
  std::string Name;
  std::uint32_t TableOID = 0;
  std::uint16_t TableAttributeNumber = 0;
  std::uint32_t DataTypeOID = 0;
  // Signed, because the protocol gives variable-width types a negative size.
  std::int16_t DataTypeSize = 0;
  std::int32_t TypeModifier = 0;
  // 0 is text and 1 is binary.
  std::int16_t Format = 0;
};

struct RowDescription {
  static constexpr char kType = 'T';
  static constexpr const char* kName = "RowDescription";
  std::vector<FieldDescription> Fields;
};

}  // namespace ombrix::sidecars::postgres::codec
