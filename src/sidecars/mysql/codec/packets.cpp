/*
 * Builds the payloads a MySQL server sends: OK, ERR and EOF packets, column definitions, and rows
 * in the text and binary protocols. Text rows turn each value into a string, with the column
 * deciding how dates and fractions look. Binary rows follow the column's type instead, and the
 * value is converted to fit it, because the client decodes by the type it was told. Packet headers
 * with length and sequence number are not added here.
 */
#include "sidecars/mysql/codec/packets.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "sidecars/mysql/codec/codec.h"

namespace ombrix::sidecars::mysql {
namespace {

// Cuts rather than rounds: 129999 microseconds with 3 decimals give ".129". Without a usable
// number of decimals a zero fraction is left out and any other is shown with all six digits.
std::string fraction(std::uint32_t micro, std::uint8_t decimals) {
  if (decimals == 0 || decimals > 6) {
    if (micro == 0) return {};
    decimals = 6;
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, ".%06u", micro % 1000000);
  return std::string(buf, 1 + decimals);
}

// The shortest text that reads back as the same value. Called with a float it stays a float, so
// 0.1f gives "0.1" and not the longer digits of its double.
template <class T>
std::string shortest(T v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Truncated toward zero; NaN is 0 and values beyond 64 bits stop at the nearest limit.
std::int64_t truncated(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (d < -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// Integer bits of a value for an integer column; strings are parsed.
std::uint64_t intBits(const Value& v) {
  // Negative numbers keep their two's complement bits, so a caller that cuts -1 down to one byte
  // gets 0xff.
  if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<std::uint64_t>(*i);
  if (auto* u = std::get_if<std::uint64_t>(&v)) return *u;
  if (auto* f = std::get_if<float>(&v)) return static_cast<std::uint64_t>(truncated(*f));
  if (auto* d = std::get_if<double>(&v)) return static_cast<std::uint64_t>(truncated(*d));
  if (auto* s = std::get_if<std::string>(&v)) {
    std::int64_t i = 0;
    // Signed first, for the minus sign; a number above the signed range, such as
    // 18446744073709551615, fails here and is read as unsigned. Digits before other text count
    // ("12abc" is 12), and text without a number gives 0.
    if (std::from_chars(s->data(), s->data() + s->size(), i).ec == std::errc()) return static_cast<std::uint64_t>(i);
    std::uint64_t u = 0;
    std::from_chars(s->data(), s->data() + s->size(), u);
    return u;
  }
  return 0;
}

// Text that does not start with a number, NULL and dates all give 0.
double floatValue(const Value& v) {
  if (auto* f = std::get_if<float>(&v)) return *f;
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto* u = std::get_if<std::uint64_t>(&v)) return static_cast<double>(*u);
  if (auto* s = std::get_if<std::string>(&v)) {
    double d = 0;
    std::from_chars(s->data(), s->data() + s->size(), d);
    return d;
  }
  return 0;
}

}  // namespace

std::string encodeOk(std::uint8_t header, std::uint64_t affectedRows, std::uint64_t insertId, std::uint16_t status,
                     std::uint16_t warnings, std::string_view info) {
  std::string out;
  Writer w(out);
  w.u8(header).lenencInt(affectedRows).lenencInt(insertId).u16(status).u16(warnings);
  // Servers send the message length-prefixed, and clients read it so.
  if (!info.empty()) w.lenencStr(info);
  return out;
}

std::string encodeErr(const SqlError& err) {
  std::string out;
  // Readers take exactly five characters after the '#', so a state of another length would shift
  // into the message.
  std::string state = err.state.size() == 5 ? err.state : "HY000";
  Writer(out).u8(0xff).u16(err.code).u8('#').bytes(state).bytes(err.message);
  return out;
}

std::string encodeEof(std::uint16_t warnings, std::uint16_t status) {
  std::string out;
  Writer(out).u8(0xfe).u16(warnings).u16(status);
  return out;
}

std::string encodeColumn(const Column& c, bool withDefault) {
  std::string out;
  Writer w(out);
  w.lenencStr("def").lenencStr(c.schema).lenencStr(c.table).lenencStr(c.orgTable).lenencStr(c.name).lenencStr(c.orgName);
  // 0x0c is the length of the fixed fields after it: 2 + 4 + 1 + 2 + 1 + 2 = 12 bytes.
  w.lenencInt(0x0c).u16(c.charset).u32(c.length).u8(c.type).u16(c.flags).u8(c.decimals).zeros(2);
  if (withDefault) {
    if (c.defaultValue) w.lenencStr(*c.defaultValue);
    else w.u8(0xfb);
  }
  return out;
}

// NULL comes out as an empty string here, so callers must write their NULL marker before asking
// for text.
std::string valueText(const Value& v, const Column& column) {
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) return x;
        else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) return std::to_string(x);
        else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) return shortest(x);
        else if constexpr (std::is_same_v<T, DateTime>) {
          char buf[32];
          std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", x.year, x.month, x.day);
          std::string s = buf;
          if (column.type != TYPE_DATE) {
            std::snprintf(buf, sizeof buf, " %02u:%02u:%02u", x.hour, x.minute, x.second);
            s += buf;
            s += fraction(x.microsecond, column.decimals);
          }
          return s;
        } else if constexpr (std::is_same_v<T, Duration>) {
          char buf[32];
          // Days are folded into the hours: 2 days and 3 hours print as 51.
          std::snprintf(buf, sizeof buf, "%s%02u:%02u:%02u", x.negative ? "-" : "", x.days * 24 + x.hour, x.minute,
                        x.second);
          return buf + fraction(x.microsecond, column.decimals);
        } else {
          return {};
        }
      },
      v);
}

std::string encodeTextRow(const Row& row, const std::vector<Column>& columns) {
  std::string out;
  Writer w(out);
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (std::holds_alternative<Null>(row[i])) {
      // The marker stands in place of a length, which keeps NULL apart from an empty string
      // (length 0).
      w.u8(0xfb);
    } else if (auto* s = std::get_if<std::string>(&row[i])) {
      w.lenencStr(*s);
    } else {
      static const Column none;
      // A value beyond the last column is formatted with a default Column.
      w.lenencStr(valueText(row[i], i < columns.size() ? columns[i] : none));
    }
  }
  return out;
}

void encodeDateTime(std::string& out, const DateTime& t) {
  Writer w(out);
  bool hasTime = t.hour || t.minute || t.second || t.microsecond;
  if (!hasTime && !t.year && !t.month && !t.day) {
    w.u8(0);
    return;
  }
  // The length byte tells the client which parts follow: 4 for the date, 7 with the time, 11 with
  // microseconds. A date at midnight is sent with 4.
  w.u8(t.microsecond ? 11 : hasTime ? 7 : 4).u16(t.year).u8(t.month).u8(t.day);
  if (!hasTime) return;
  w.u8(t.hour).u8(t.minute).u8(t.second);
  if (t.microsecond) w.u32(t.microsecond);
}

void encodeDuration(std::string& out, const Duration& d) {
  Writer w(out);
  // An all-zero duration is the single byte 0, whatever its sign.
  if (!d.days && !d.hour && !d.minute && !d.second && !d.microsecond) {
    w.u8(0);
    return;
  }
  // Sign, four bytes of days and three of time make 8; microseconds add 4. Days stay separate
  // here, unlike in the text form.
  w.u8(d.microsecond ? 12 : 8).u8(d.negative ? 1 : 0).u32(d.days).u8(d.hour).u8(d.minute).u8(d.second);
  if (d.microsecond) w.u32(d.microsecond);
}

std::string encodeBinaryRow(const Row& row, const std::vector<Column>& columns) {
  std::string out;
  Writer w(out);
  w.u8(0);
  // An offset rather than a pointer, since out may reallocate as values are appended.
  std::size_t bitmapAt = out.size();
  // The bitmap starts with two reserved bits: 6 columns fit in one byte, 7 need two.
  w.zeros((columns.size() + 7 + 2) / 8);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // A row shorter than the column list is filled up with NULLs.
    const Value& v = i < row.size() ? row[i] : Value{Null{}};
    std::uint8_t type = columns[i].type;
    if (std::holds_alternative<Null>(v) || type == TYPE_NULL) {
      // Column 0 sets bit 2 of the first byte and column 6 bit 0 of the second. A NULL adds no
      // bytes among the values.
      out[bitmapAt + (i + 2) / 8] |= static_cast<char>(1 << ((i + 2) % 8));
      continue;
    }
    switch (type) {
      case TYPE_TINY:
        w.u8(static_cast<std::uint8_t>(intBits(v)));
        break;
      case TYPE_SHORT:
      case TYPE_YEAR:
        w.u16(static_cast<std::uint16_t>(intBits(v)));
        break;
      case TYPE_INT24:
      case TYPE_LONG:
        w.u32(static_cast<std::uint32_t>(intBits(v)));
        break;
      case TYPE_LONGLONG:
        w.u64(intBits(v));
        break;
      case TYPE_FLOAT: {
        // A float is taken as it is; other values go through double.
        float f = std::holds_alternative<float>(v) ? std::get<float>(v) : static_cast<float>(floatValue(v));
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        w.u32(bits);
        break;
      }
      case TYPE_DOUBLE: {
        double d = floatValue(v);
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        w.u64(bits);
        break;
      }
      case TYPE_DATE:
      case TYPE_DATETIME:
      case TYPE_TIMESTAMP:
      case TYPE_NEWDATE:
        // A value of another kind becomes the zero date, so the columns after it still line up.
        encodeDateTime(out, std::holds_alternative<DateTime>(v) ? std::get<DateTime>(v) : DateTime{});
        break;
      case TYPE_TIME:
        encodeDuration(out, std::holds_alternative<Duration>(v) ? std::get<Duration>(v) : Duration{});
        break;
      default:
        // Types without a fixed binary layout above travel as length-prefixed text.
        if (auto* s = std::get_if<std::string>(&v)) w.lenencStr(*s);
        else w.lenencStr(valueText(v, columns[i]));
    }
  }
  return out;
}

}  // namespace ombrix::sidecars::mysql
