/*
 * Holds data only: each struct pairs its fields with a wire type byte and the name that logging
 * reads through std::visit. The structs carry no counts or lengths of their own; vectors and
 * strings know their sizes. A message must also be listed in the FrontendMessage variant before it
 * can be sent.
 */
#pragma once
// The regular messages a client sends.
#include <cstdint>
#include <string>
#include <vector>

#include "sidecars/postgres/codec/copy_messages.h"
#include "sidecars/postgres/codec/wire_format.h"

namespace ombrix::sidecars::postgres::codec {

struct Bind {
  static constexpr char kType = 'B';
  static constexpr const char* kName = "Bind";
  std::string DestinationPortal, PreparedStatement;
  std::vector<std::int16_t> ParameterFormatCodes;
  // An empty optional is SQL NULL and differs from an empty string: on the wire the first has
  // length -1, the second length 0.
  std::vector<NullableBytes> Parameters;
  std::vector<std::int16_t> ResultFormatCodes;
};

struct Close {
  static constexpr char kType = 'C';
  static constexpr const char* kName = "Close";
  char ObjectType = 'S';  // 'S' statement, 'P' portal
  std::string Name;
};

struct CopyFail {
  static constexpr char kType = 'f';
  static constexpr const char* kName = "CopyFail";
  std::string Message;
};

struct Describe {
  static constexpr char kType = 'D';
  static constexpr const char* kName = "Describe";
  char ObjectType = 'S';
  std::string Name;
};

struct Execute {
  static constexpr char kType = 'E';
  static constexpr const char* kName = "Execute";
  std::string Portal;
  // Zero asks for all rows; with another value the server may suspend the portal before it is
  // finished.
  std::uint32_t MaxRows = 0;
};

// Asks the server to send what it has ready. It does not push out bytes held locally;
// MessageWriter::Flush does that.
struct Flush {
  static constexpr char kType = 'H';
  static constexpr const char* kName = "Flush";
};

struct FunctionCall {
  static constexpr char kType = 'F';
  static constexpr const char* kName = "FunctionCall";
  std::uint32_t Function = 0;
  std::vector<std::int16_t> ArgFormatCodes;
  std::vector<NullableBytes> Arguments;
  std::int16_t ResultFormatCode = 0;
};

struct Parse {
  static constexpr char kType = 'P';
  static constexpr const char* kName = "Parse";
  std::string Name, Query;
  // May list fewer types than the query has parameters; the server infers the rest, as it does for
  // an OID of 0.
  std::vector<std::uint32_t> ParameterOIDs;
};

// The four 'p' messages share a type byte; the authentication in progress says which one came.
struct PasswordMessage {
  static constexpr char kType = 'p';
  static constexpr const char* kName = "PasswordMessage";
  std::string Password;
};

struct SASLInitialResponse {
  static constexpr char kType = 'p';
  static constexpr const char* kName = "SASLInitialResponse";
  std::string AuthMechanism;
  // Absent means the mechanism has no initial response, which is not the same as an empty one.
  NullableBytes Data;
};

struct SASLResponse {
  static constexpr char kType = 'p';
  static constexpr const char* kName = "SASLResponse";
  std::string Data;
};

struct GSSResponse {
  static constexpr char kType = 'p';
  static constexpr const char* kName = "GSSResponse";
  std::string Data;
};

struct Query {
  static constexpr char kType = 'Q';
  static constexpr const char* kName = "Query";
  std::string String;
};

// Closes an extended-query sequence. After an error the server discards messages until it sees
// one.
struct Sync {
  static constexpr char kType = 'S';
  static constexpr const char* kName = "Sync";
};

struct Terminate {
  static constexpr char kType = 'X';
  static constexpr const char* kName = "Terminate";
};

}  // namespace ombrix::sidecars::postgres::codec
