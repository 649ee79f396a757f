/*
 * Checks length-encoded integers at the values where their size changes, the refusal of reads past
 * the end of a buffer, and the framing of a payload that fills one frame exactly, sent over a
 * local TCP connection.
 */
#include "sidecars/mysql/codec.h"

#include <gtest/gtest.h>

#include "sidecars/mysql/packet_conn.h"
#include "sidecars/common/tcp_server.h"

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
  Reader r("ab");
  EXPECT_FALSE(r.u32());
  // The failed u32() must not have moved the reader: both bytes are still there, and 'a' (0x61) is
  // the low one.
  EXPECT_EQ(r.u16(), 0x6261);
}

TEST(PacketConn, SplitsAndJoinsPayloadsOverSixteenMebibytes) {
  std::string got;
  auto server = TcpServer::Listen("localhost:0", "tcp", [&](std::shared_ptr<Stream> c, Session&) {
    PacketConn pc(c);
    auto p = pc.ReadPacket();
    if (p) got = std::move(*p);
  }, "x");
  ASSERT_TRUE(server);
  auto c = Stream::Dial("127.0.0.1:" + std::to_string((*server)->port()), std::chrono::seconds(2));
  ASSERT_TRUE(c);
  PacketConn pc(*c);
  std::string big(0xffffff, 'a');  // exactly one full frame: an empty frame must follow
  ASSERT_TRUE(pc.WritePacket(big));
  ASSERT_TRUE(pc.Flush());
  // The full frame took number 0 and the empty one number 1, so 2 comes next. Without the empty
  // frame the reader would go on waiting for the rest of the payload.
  EXPECT_EQ(pc.sequence(), 2);
  (*server)->Stop();
  EXPECT_EQ(got.size(), big.size());
}

}  // namespace
}  // namespace ombrix::sidecars::mysql
