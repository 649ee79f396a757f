/*
 * Checks the decoding of statement-execute parameters against wire bytes built by hand, and the
 * packet encoders against literal bytes. One table of wire and value pairs serves both directions:
 * one test decodes the wire strings, another encodes the values as a binary row and decodes that
 * again. The decoder also takes a vector of bound types, which it fills when a packet declares
 * types and reads when it does not, so one execute can depend on an earlier one.
 */
#include "sidecars/mysql/codec/stmt_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "sidecars/mysql/codec/codec.h"
#include "sidecars/mysql/codec/packets.h"

namespace ombrix::sidecars::mysql {
namespace {

// Comparing want checks the kind of value as well as the number: variants are equal only when they
// hold the same alternative, so a signed 5 does not match an unsigned 5.
struct Case {
  std::uint16_t type;  // with 0x8000 for unsigned
  std::string wire;    // the value as the client sends it
  Value want;
};

// Lowest byte first, n bytes in all: le(2024, 2) gives e8 07. Higher bytes are dropped, and n must
// not exceed 8, because shifting a 64-bit value by 64 or more is undefined.
std::string le(std::uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}

// The prefix comes from the codec's own Writer: a string of 300 bytes starts with fc 2c 01.
std::string lenenc(std::string_view s) {
  std::string out;
  Writer(out).lenencStr(s);
  return out;
}

// Temporal values start with a length byte: 4 for a date, 7 with the time of day, 11 with
// microseconds, 0 when every field is zero. TIME uses 8, or 12 with microseconds: a sign byte,
// four bytes of days, then hour, minute and second. TYPE_NULL must stay last, because the binary
// row test removes it with pop_back().
std::vector<Case> everyType() {
  float f = -1.25f;
  double d = 6.02214076e23;
  std::uint32_t fb;
  std::uint64_t db;
  // Takes the bits as they are, where a cast would convert the number: -1.25f is 0xbfa00000.
  std::memcpy(&fb, &f, 4);
  std::memcpy(&db, &d, 8);
  // Longer than 250, the largest length that fits in a one-byte prefix.
  std::string big(300, 'z');
  return {
      {TYPE_TINY, le(0x80, 1), std::int64_t{-128}},
      {TYPE_TINY | 0x8000, le(0xff, 1), std::uint64_t{255}},
      {TYPE_SHORT, le(0xffff, 2), std::int64_t{-1}},
      {TYPE_YEAR, le(2024, 2), std::int64_t{2024}},
      {TYPE_LONG, le(0x80000000, 4), std::int64_t{-2147483648LL}},
      {TYPE_INT24, le(0x00123456, 4), std::int64_t{0x123456}},
      {TYPE_LONG | 0x8000, le(0xffffffff, 4), std::uint64_t{4294967295u}},
      {TYPE_LONGLONG, le(0x8000000000000000ull, 8), std::int64_t{INT64_MIN}},
      {TYPE_LONGLONG | 0x8000, le(~0ull, 8), std::uint64_t{~0ull}},
      {TYPE_FLOAT, le(fb, 4), f},
      {TYPE_DOUBLE, le(db, 8), d},
      {TYPE_DATE, "\x04" + le(2024, 2) + "\x02\x1d", DateTime{2024, 2, 29}},
      {TYPE_DATETIME, std::string("\x00", 1), DateTime{}},
      {TYPE_DATETIME, "\x07" + le(1999, 2) + "\x0c\x1f\x17\x3b\x3b", DateTime{1999, 12, 31, 23, 59, 59}},
      {TYPE_TIMESTAMP, "\x0b" + le(2038, 2) + "\x01\x13\x03\x0e\x07" + le(999999, 4),
       DateTime{2038, 1, 19, 3, 14, 7, 999999}},
      {TYPE_TIME, "\x08\x01" + le(34, 4) + "\x16\x3b\x3b", Duration{true, 34, 22, 59, 59}},
      {TYPE_TIME, "\x0c" + std::string("\x00", 1) + le(0, 4) + std::string("\x00\x00\x00", 3) + le(1, 4),
       Duration{false, 0, 0, 0, 0, 1}},
      {TYPE_NEWDECIMAL, lenenc("-12345.678900"), std::string("-12345.678900")},
      {TYPE_DECIMAL, lenenc("1"), std::string("1")},
      {TYPE_VAR_STRING, lenenc("h\xc3\xa9llo"), std::string("h\xc3\xa9llo")},
      {TYPE_STRING, lenenc(""), std::string()},
      {TYPE_VARCHAR, lenenc(big), big},
      {TYPE_BLOB, lenenc(std::string("\x00\xff\x00", 3)), std::string("\x00\xff\x00", 3)},
      {TYPE_TINY_BLOB, lenenc("t"), std::string("t")},
      {TYPE_MEDIUM_BLOB, lenenc("m"), std::string("m")},
      {TYPE_LONG_BLOB, lenenc("l"), std::string("l")},
      {TYPE_BIT, lenenc("\x01\x02"), std::string("\x01\x02")},
      {TYPE_JSON, lenenc("{\"a\":1}"), std::string("{\"a\":1}")},
      {TYPE_ENUM, lenenc("b"), std::string("b")},
      {TYPE_SET, lenenc("x,y"), std::string("x,y")},
      {TYPE_GEOMETRY, lenenc("geo"), std::string("geo")},
      {TYPE_NULL, "", Null{}},
  };
}

// The packet is the NULL bitmap, a flag byte of 1 for "types follow", two bytes of type for each
// parameter, then the values. The parameter that is NULL by bitmap still declares a type but adds
// no value bytes, so the values end with the table's last entry.
TEST(StmtParams, DecodesEveryTypeInOneExecute) {
  auto cases = everyType();
  std::uint16_t n = static_cast<std::uint16_t>(cases.size() + 1);  // plus one NULL by bitmap
  // The table has 32 entries, so n is 33: the bitmap takes (33 + 7) / 8 = 5 bytes, and the extra
  // parameter is bit 0 of byte 4.
  std::string data((n + 7) / 8, '\0');
  data[cases.size() / 8] |= static_cast<char>(1 << (cases.size() % 8));
  data += '\x01';
  for (auto& c : cases) data += le(c.type, 2);
  data += le(TYPE_LONG, 2);
  for (auto& c : cases) data += c.wire;
  std::vector<std::uint16_t> bound;
  auto params = decodeExecuteParams(data, n, bound, {});
  ASSERT_TRUE(params) << params.error().text();
  ASSERT_EQ(params->size(), n);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ((*params)[i].value, cases[i].want) << "param " << i << " type " << cases[i].type;
    EXPECT_EQ((*params)[i].type, cases[i].type & 0xff);
    EXPECT_EQ((*params)[i].isUnsigned, (cases[i].type & 0x8000) != 0);
  }
  EXPECT_EQ(params->back().value, Value{Null{}});
  EXPECT_EQ(bound.size(), n);
}

// With the flag byte 0 the packet carries no types, so they must come from bound. The long data
// parameter has no bytes in the packet either: its value is found in the map under its index, and
// the data ends after the eight bytes of parameter 0.
TEST(StmtParams, ReusesBoundTypesAndTakesLongData) {
  std::vector<std::uint16_t> bound = {TYPE_LONGLONG, TYPE_BLOB};
  std::string data = std::string("\x00", 1) + std::string("\x00", 1) + le(7, 8);  // not rebound; p1 is long data
  auto params = decodeExecuteParams(data, 2, bound, {{1, "long blob"}});
  ASSERT_TRUE(params) << params.error().text();
  EXPECT_EQ((*params)[0].value, Value{std::int64_t{7}});
  EXPECT_EQ((*params)[1].value, Value{std::string("long blob")});
  EXPECT_EQ((*params)[1].type, TYPE_BLOB);
}

TEST(StmtParams, RefusesMalformedInput) {
  std::vector<std::uint16_t> none;
  const SqlError want{1210, "HY000", "Incorrect arguments to mysqld_stmt_execute"};
  // Each input breaks one rule: three bytes where eight are needed, a type the decoder does not
  // know, a string length of 5 with two bytes left, a date length that is none of 0, 4, 7 and 11,
  // no types when none were bound before, and no bitmap at all.
  std::string truncated = std::string("\x00\x01", 2) + le(TYPE_LONGLONG, 2) + "abc";
  std::string unknownType = std::string("\x00\x01", 2) + le(99, 2) + "abcd";
  std::string badLength = std::string("\x00\x01", 2) + le(TYPE_VAR_STRING, 2) + "\x05" + "ab";
  std::string badDate = std::string("\x00\x01", 2) + le(TYPE_DATE, 2) + "\x05" + "abcde";
  std::string neverBound = std::string("\x00\x00", 2);
  for (const auto& data : {truncated, unknownType, badLength, badDate, neverBound, std::string()}) {
    auto r = decodeExecuteParams(data, 1, none, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), want);
  }
}

TEST(Packets, BinaryRowsEncodeWhatParametersDecode) {
  // A row written in the binary format reads back, value for value, with the parameter decoder.
  auto cases = everyType();
  cases.pop_back();  // TYPE_NULL columns are always NULL
  std::vector<Column> columns;
  Row row;
  for (auto& c : cases) {
    Column col;
    col.type = static_cast<std::uint8_t>(c.type & 0xff);
    col.flags = (c.type & 0x8000) ? FLAG_UNSIGNED : 0;
    columns.push_back(col);
    row.push_back(c.want);
  }
  columns.push_back(Column{});
  // The new element holds Null because a default variant takes its first alternative.
  row.resize(row.size() + 1);  // NULL
  std::string encoded = encodeBinaryRow(row, columns);
  ASSERT_EQ(encoded[0], '\0');
  // With 32 columns the row's bitmap takes (32 + 7 + 2) / 8 = 5 bytes, while the parameter form
  // below needs only 4. The values start after the header byte and these five.
  std::size_t bitmapLen = (columns.size() + 7 + 2) / 8;
  // Rows offset the bitmap by two bits; parameters do not: rebuild the parameter form.
  std::string values = encoded.substr(1 + bitmapLen);
  std::uint16_t n = static_cast<std::uint16_t>(columns.size());
  std::string data((n + 7) / 8, '\0');
  data[(n - 1) / 8] |= static_cast<char>(1 << ((n - 1) % 8));
  data += '\x01';
  for (auto& c : cases) data += le(c.type, 2);
  data += le(TYPE_LONG, 2);
  data += values;
  std::vector<std::uint16_t> bound;
  auto params = decodeExecuteParams(data, n, bound, {});
  ASSERT_TRUE(params) << params.error().text();
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ((*params)[i].value, cases[i].want) << i;
  // The last column is number 31, so with the offset of two its NULL bit is 33: bit 1 of bitmap
  // byte 4, one further on for the header byte.
  EXPECT_TRUE(encoded[1 + (n - 1 + 2) / 8] & (1 << ((n - 1 + 2) % 8)));
}

// A plain cast of NaN or of a number out of range is undefined in C++, so the encoder has to
// settle these cases itself: zero for NaN, the nearest limit for the rest.
TEST(Packets, FloatsInIntegerColumnsTruncateAndStopAtTheLimits) {
  Column big;
  big.type = TYPE_LONGLONG;
  struct Case {
    Value value;
    std::int64_t want;
  } cases[] = {{-2.9, -2},
               {1e300, std::numeric_limits<std::int64_t>::max()},
               {-std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::min()},
               {std::numeric_limits<double>::quiet_NaN(), 0},
               {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) {
    std::string row = encodeBinaryRow({c.value}, {big});
    // Two bytes are skipped: the header and a bitmap of (1 + 7 + 2) / 8 = 1 byte.
    EXPECT_EQ(row.substr(2), le(static_cast<std::uint64_t>(c.want), 8));
  }
}

TEST(Packets, TextValuesAndFixedPackets) {
  Column dt;
  dt.type = TYPE_DATETIME;
  dt.decimals = 3;
  Column tm;
  tm.type = TYPE_TIME;
  EXPECT_EQ(valueText(DateTime{2024, 2, 29, 1, 2, 3, 456000}, dt), "2024-02-29 01:02:03.456");
  // Days are folded into the hours: one day and two hours print as 26.
  EXPECT_EQ(valueText(Duration{true, 1, 2, 3, 4, 0}, tm), "-26:03:04");
  EXPECT_EQ(valueText(std::int64_t{-5}, Column{}), "-5");
  // 1105 is 0x0451, sent low byte first as 51 04.
  EXPECT_EQ(encodeErr({1105, "HY000", "command 27 not supported"}),
            std::string("\xff\x51\x04#HY000command 27 not supported"));
  EXPECT_EQ(encodeEof(1, 2), std::string("\xfe\x01\x00\x02\x00", 5));
  // The explicit length keeps the zero bytes, at which a plain literal would stop.
  EXPECT_EQ(encodeOk(0, 300, 1, 2, 0, ""), std::string("\x00\xfc\x2c\x01\x01\x02\x00\x00\x00", 9));
  Row row{Null{}, std::string("a")};
  // fb stands for NULL. The literal is split because "a" is also a hex digit and would be read as
  // part of the escape before it.
  EXPECT_EQ(encodeTextRow(row, {Column{}, Column{}}), std::string("\xfb\x01" "a", 3));
}

}  // namespace
}  // namespace ombrix::sidecars::mysql
