/*
 * Gives the codec its shared numbers and its way of reporting failure. Capability and status flags
 * are single bits to be tested with a mask, while commands, column types and collation ids are
 * plain values to be compared whole. These numbers travel on the wire, so changing one breaks the
 * exchange with real clients and servers. A failure is carried as an SqlError value inside
 * SqlResult or SqlStatus; sqlFail builds that failing side directly, and unknownError converts the
 * program's general Error.
 */
#pragma once
// Wire constants of the MySQL client/server protocol and the error every layer passes on.
#include <cstdint>
#include <expected>
#include <string>

#include "core/error.h"

namespace ombrix::sidecars::mysql {

// Capability flags.
inline constexpr std::uint32_t CAP_LONG_PASSWORD = 1u << 0;
inline constexpr std::uint32_t CAP_FOUND_ROWS = 1u << 1;
inline constexpr std::uint32_t CAP_LONG_FLAG = 1u << 2;
inline constexpr std::uint32_t CAP_CONNECT_WITH_DB = 1u << 3;
inline constexpr std::uint32_t CAP_PROTOCOL_41 = 1u << 9;
inline constexpr std::uint32_t CAP_INTERACTIVE = 1u << 10;
inline constexpr std::uint32_t CAP_SSL = 1u << 11;
inline constexpr std::uint32_t CAP_TRANSACTIONS = 1u << 13;
inline constexpr std::uint32_t CAP_SECURE_CONNECTION = 1u << 15;
inline constexpr std::uint32_t CAP_MULTI_STATEMENTS = 1u << 16;
inline constexpr std::uint32_t CAP_MULTI_RESULTS = 1u << 17;
inline constexpr std::uint32_t CAP_PS_MULTI_RESULTS = 1u << 18;
inline constexpr std::uint32_t CAP_PLUGIN_AUTH = 1u << 19;
inline constexpr std::uint32_t CAP_CONNECT_ATTRS = 1u << 20;
inline constexpr std::uint32_t CAP_PLUGIN_AUTH_LENENC_CLIENT_DATA = 1u << 21;
// ReplyTracker tests this bit in the flags agreed with the Connector. When it is set, no EOF
// follows the definitions, and rows end with an OK packet whose first byte is 0xfe.
inline constexpr std::uint32_t CAP_DEPRECATE_EOF = 1u << 24;

// Server status flags.
inline constexpr std::uint16_t STATUS_IN_TRANS = 0x0001;
inline constexpr std::uint16_t STATUS_AUTOCOMMIT = 0x0002;
// In the reply to a query or an execute, this bit means another result follows, so ReplyTracker
// does not mark the packet that carries it as the last.
inline constexpr std::uint16_t STATUS_MORE_RESULTS = 0x0008;

// Commands.
inline constexpr std::uint8_t COM_QUIT = 1;
inline constexpr std::uint8_t COM_INIT_DB = 2;
inline constexpr std::uint8_t COM_QUERY = 3;
inline constexpr std::uint8_t COM_FIELD_LIST = 4;
inline constexpr std::uint8_t COM_PING = 14;
inline constexpr std::uint8_t COM_STMT_PREPARE = 22;
inline constexpr std::uint8_t COM_STMT_EXECUTE = 23;
inline constexpr std::uint8_t COM_STMT_SEND_LONG_DATA = 24;
inline constexpr std::uint8_t COM_STMT_CLOSE = 25;
inline constexpr std::uint8_t COM_STMT_RESET = 26;

// Column and parameter types.
enum FieldType : std::uint8_t {
  TYPE_DECIMAL = 0,
  TYPE_TINY = 1,
  TYPE_SHORT = 2,
  TYPE_LONG = 3,
  TYPE_FLOAT = 4,
  TYPE_DOUBLE = 5,
  TYPE_NULL = 6,
  TYPE_TIMESTAMP = 7,
  TYPE_LONGLONG = 8,
  TYPE_INT24 = 9,
  TYPE_DATE = 10,
  TYPE_TIME = 11,
  TYPE_DATETIME = 12,
  TYPE_YEAR = 13,
  TYPE_NEWDATE = 14,
  TYPE_VARCHAR = 15,
  TYPE_BIT = 16,
  TYPE_JSON = 245,
  TYPE_NEWDECIMAL = 246,
  TYPE_ENUM = 247,
  TYPE_SET = 248,
  TYPE_TINY_BLOB = 249,
  TYPE_MEDIUM_BLOB = 250,
  TYPE_LONG_BLOB = 251,
  TYPE_BLOB = 252,
  TYPE_VAR_STRING = 253,
  TYPE_STRING = 254,
  TYPE_GEOMETRY = 255,
};

// The decimal, blob and string types.
inline bool isDecimalBlobOrString(std::uint8_t t) {
  // Enum, set, bit, JSON, varchar and geometry give false here; isBytesType in stmt_params.cpp
  // adds them where parameters are decoded.
  switch (t) {
    case TYPE_DECIMAL:
    case TYPE_NEWDECIMAL:
    case TYPE_TINY_BLOB:
    case TYPE_MEDIUM_BLOB:
    case TYPE_LONG_BLOB:
    case TYPE_BLOB:
    case TYPE_VAR_STRING:
    case TYPE_STRING:
      return true;
    default:
      return false;
  }
}

// Column flags.
inline constexpr std::uint16_t FLAG_NOT_NULL = 1;
// This bit belongs to column definitions. An execute parameter marks unsigned with 0x8000 in its
// type word instead.
inline constexpr std::uint16_t FLAG_UNSIGNED = 32;
inline constexpr std::uint16_t FLAG_BINARY = 128;

inline constexpr std::uint16_t kCollationUtf8mb4_0900 = 255;
inline constexpr std::uint16_t kCollationBinary = 63;

// An error with a MySQL error number and SQLSTATE; the client receives it as an ERR packet.
struct SqlError {
  std::uint16_t code = 0;
  std::string state;
  std::string message;

  // Code 1146, state "42S02" and message "no table" give "ERROR 1146 (42S02): no table".
  std::string text() const { return "ERROR " + std::to_string(code) + " (" + state + "): " + message; }
  friend bool operator==(const SqlError&, const SqlError&) = default;
};

template <class T>
using SqlResult = std::expected<T, SqlError>;
using SqlStatus = std::expected<void, SqlError>;

// Any other error reaches the client as 1105 "HY000" with its text.
inline SqlError unknownError(const Error& e) { return {1105, "HY000", e.text()}; }
// The result converts to SqlStatus and to SqlResult of whatever type the caller returns, so one
// return statement fits them all.
inline std::unexpected<SqlError> sqlFail(std::uint16_t code, std::string state, std::string message) {
  return std::unexpected(SqlError{code, std::move(state), std::move(message)});
}

}  // namespace ombrix::sidecars::mysql
