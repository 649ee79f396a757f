#pragma once
// Payloads of the server's answers: OK, ERR, EOF, column definitions, text and binary rows.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sidecars/mysql/codec/protocol.h"
#include "sidecars/mysql/codec/result.h"
#include "sidecars/mysql/codec/value.h"

namespace ombrix::sidecars::mysql {

// header 0x00 for a plain OK, 0xfe for the OK that ends rows under CLIENT_DEPRECATE_EOF.
std::string encodeOk(std::uint8_t header, std::uint64_t affectedRows, std::uint64_t insertId, std::uint16_t status,
                     std::uint16_t warnings, std::string_view info);
std::string encodeErr(const SqlError& err);
std::string encodeEof(std::uint16_t warnings, std::uint16_t status);
// withDefault: the COM_FIELD_LIST form, which adds the column's default value.
std::string encodeColumn(const Column& column, bool withDefault);
std::string encodeTextRow(const Row& row, const std::vector<Column>& columns);
std::string encodeBinaryRow(const Row& row, const std::vector<Column>& columns);

void encodeDateTime(std::string& out, const DateTime& t);
void encodeDuration(std::string& out, const Duration& d);
// The text form a value takes in a text result set.
std::string valueText(const Value& v, const Column& column);

}  // namespace ombrix::sidecars::mysql
