/*
 * Round-trips length-encoded integers and checks that truncated input gives nullopt instead of a
 * read past the end.
 */
#include "sidecars/mysql/codec/codec.h"

#include <gtest/gtest.h>

namespace ombrix::sidecars::mysql {
namespace {

TEST(Codec, LengthEncodedIntegersAtEveryBoundary) {
  struct Case {
    std::uint64_t value;
    std::size_t size;
  } cases[] = {{0, 1},       {250, 1},      {251, 3},          {65535, 3},
               {65536, 4},   {0xffffff, 4}, {0x1000000, 9},    {~0ull, 9}};
  for (auto& c : cases) {
    std::string buf;
    Writer(buf).lenencInt(c.value);
    EXPECT_EQ(buf.size(), c.size) << c.value;
    Reader r(buf);
    EXPECT_EQ(r.lenencInt(), c.value);
    EXPECT_TRUE(r.empty());
  }
}

TEST(Codec, ReadsNeverRunPastTheEnd) {
  std::string buf("\xfc\x01", 2);  // claims two length bytes, has one
  EXPECT_FALSE(Reader(buf).lenencInt());
  std::string str;
  Writer(str).lenencInt(10).bytes("short");
  EXPECT_FALSE(Reader(str).lenencStr());
  EXPECT_FALSE(Reader("no terminator").nulStr());
  bool isNull = false;
  EXPECT_FALSE(Reader("\xfb").lenencInt(&isNull));
  EXPECT_TRUE(isNull);
  // The failed four-byte read consumes nothing, so both bytes are still there for u16.
  Reader r("ab");
  EXPECT_FALSE(r.u32());
  EXPECT_EQ(r.u16(), 0x6261);
}

}  // namespace
}  // namespace ombrix::sidecars::mysql
