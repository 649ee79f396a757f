/*
 * Turns the binary parameter block of an execute command into typed values. decodeExecuteParams
 * reads the null bitmap and the type list, then walks the parameters in order and has readValue
 * take each value that is present from one shared Reader. The values have no offsets, so each must
 * consume exactly its own bytes or the ones after it are misread. Short or unknown input comes
 * back as an empty optional and ends as one "Incorrect arguments" error.
 */
#include "sidecars/mysql/codec/stmt_params.h"

#include <cstring>

#include "sidecars/mysql/codec/codec.h"

namespace ombrix::sidecars::mysql {
namespace {

// The leading byte tells how much follows: 4 for the date, 7 with the time, 11 with microseconds.
// Other lengths are refused, except 0, which yields a default DateTime.
std::optional<DateTime> readDateTime(Reader& r) {
  auto len = r.u8();
  if (!len || (*len != 0 && *len != 4 && *len != 7 && *len != 11)) return std::nullopt;
  DateTime t;
  if (*len == 0) return t;
  auto year = r.u16();
  auto month = r.u8();
  auto day = r.u8();
  if (!year || !month || !day) return std::nullopt;
  t.year = *year, t.month = *month, t.day = *day;
  if (*len >= 7) {
    auto h = r.u8(), m = r.u8(), s = r.u8();
    if (!h || !m || !s) return std::nullopt;
    t.hour = *h, t.minute = *m, t.second = *s;
  }
  if (*len == 11) {
    auto us = r.u32();
    if (!us) return std::nullopt;
    t.microsecond = *us;
  }
  return t;
}

// Length 8 covers the sign, a 4-byte day count, hours, minutes and seconds; 12 adds 4 bytes of
// microseconds, and 0 yields a default Duration.
std::optional<Duration> readDuration(Reader& r) {
  auto len = r.u8();
  if (!len || (*len != 0 && *len != 8 && *len != 12)) return std::nullopt;
  Duration d;
  if (*len == 0) return d;
  auto neg = r.u8();
  auto days = r.u32();
  auto h = r.u8(), m = r.u8(), s = r.u8();
  if (!neg || !days || !h || !m || !s) return std::nullopt;
  d.negative = *neg != 0, d.days = *days, d.hour = *h, d.minute = *m, d.second = *s;
  if (*len == 12) {
    auto us = r.u32();
    if (!us) return std::nullopt;
    d.microsecond = *us;
  }
  return d;
}

bool isBytesType(std::uint8_t t) {
  switch (t) {
    case TYPE_VARCHAR:
    case TYPE_BIT:
    case TYPE_JSON:
    case TYPE_ENUM:
    case TYPE_SET:
    case TYPE_GEOMETRY:
      return true;
    default:
      return isDecimalBlobOrString(t);
  }
}

std::optional<Value> readValue(Reader& r, std::uint8_t type, bool isUnsigned) {
  auto asInt = [&](std::optional<std::uint64_t> raw, int bits) -> std::optional<Value> {
    if (!raw) return std::nullopt;
    if (isUnsigned) return Value{*raw};
    std::uint64_t v = *raw;
    // For a signed TINY 0xff, bit 7 is set, so the bits from 8 up are filled and the result is -1;
    // 0x7f stays 127. The 64-bit case is kept out because shifting by 64 is undefined.
    if (bits < 64 && (v >> (bits - 1)) & 1) v |= ~std::uint64_t{0} << bits;  // sign-extend
    return Value{static_cast<std::int64_t>(v)};
  };
  switch (type) {
    case TYPE_TINY:
      return asInt(r.u8(), 8);
    case TYPE_SHORT:
    case TYPE_YEAR:
      return asInt(r.u16(), 16);
    // A 24-bit integer still takes 4 bytes on the wire.
    case TYPE_INT24:
    case TYPE_LONG:
      return asInt(r.u32(), 32);
    case TYPE_LONGLONG:
      return asInt(r.u64(), 64);
    case TYPE_FLOAT: {
      auto bits = r.u32();
      if (!bits) return std::nullopt;
      float f;
      // Copies the bit pattern; a cast would convert the integer's numeric value instead.
      std::memcpy(&f, &*bits, 4);
      return Value{f};
    }
    case TYPE_DOUBLE: {
      auto bits = r.u64();
      if (!bits) return std::nullopt;
      double d;
      std::memcpy(&d, &*bits, 8);
      return Value{d};
    }
    case TYPE_DATE:
    case TYPE_DATETIME:
    case TYPE_TIMESTAMP:
    case TYPE_NEWDATE: {
      auto t = readDateTime(r);
      if (!t) return std::nullopt;
      return Value{*t};
    }
    case TYPE_TIME: {
      auto d = readDuration(r);
      if (!d) return std::nullopt;
      return Value{*d};
    }
    case TYPE_NULL:
      // Consumes no bytes, so the next value starts at the same place.
      return Value{Null{}};
    default:
      // The size of an unknown type cannot be told, so the values after it could not be found
      // either.
      if (!isBytesType(type)) return std::nullopt;
      auto s = r.lenencStr();
      if (!s) return std::nullopt;
      return Value{std::string(*s)};
  }
}

}  // namespace

SqlError incorrectArguments(std::string_view command) {
  return {1210, "HY000", "Incorrect arguments to " + std::string(command)};
}

SqlResult<std::vector<Param>> decodeExecuteParams(std::string_view data, std::uint16_t paramCount,
                                                  std::vector<std::uint16_t>& boundTypes,
                                                  const std::map<std::uint16_t, std::string>& longData) {
  std::vector<Param> params;
  // Without parameters there is no bitmap or flag to read, and boundTypes is left as it was.
  if (paramCount == 0) return params;
  auto bad = [] { return std::unexpected(incorrectArguments("mysqld_stmt_execute")); };
  Reader r(data);
  // One bit per parameter, rounded up to whole bytes: 8 parameters take 1 byte, 9 take 2.
  auto bitmap = r.bytes((paramCount + 7) / 8);
  auto bound = r.u8();
  if (!bitmap || !bound) return bad();
  if (*bound) {
    // Filled aside first, so a list cut short leaves the earlier bound types untouched.
    std::vector<std::uint16_t> types(paramCount);
    for (auto& t : types) {
      auto v = r.u16();
      if (!v) return bad();
      t = *v;
    }
    boundTypes = std::move(types);
  }
  // Catches an execute that sends no types when none were bound before, and keeps the indexing
  // below in range.
  if (boundTypes.size() != paramCount) return bad();
  params.resize(paramCount);
  for (std::uint16_t i = 0; i < paramCount; ++i) {
    Param& p = params[i];
    // The low byte is the type and the top bit marks unsigned: 0x8008 is an unsigned
    // TYPE_LONGLONG.
    p.type = static_cast<std::uint8_t>(boundTypes[i] & 0xff);
    p.isUnsigned = (boundTypes[i] & 0x8000) != 0;
    // Checked before the null bit, so collected long data wins over it. Nothing is read from the
    // Reader here.
    if (auto ld = longData.find(i); ld != longData.end()) {
      p.value = ld->second;
      continue;
    }
    // Parameter 10 is bit 2 of byte 1. A null has no bytes among the values.
    if ((static_cast<std::uint8_t>((*bitmap)[i / 8]) >> (i % 8)) & 1) {
      p.value = Null{};
      continue;
    }
    auto v = readValue(r, p.type, p.isUnsigned);
    if (!v) return bad();
    p.value = std::move(*v);
  }
  return params;
}

}  // namespace ombrix::sidecars::mysql
