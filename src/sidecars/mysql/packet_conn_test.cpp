#include "sidecars/mysql/packet_conn.h"

#include <gtest/gtest.h>

#include "sidecars/common/tcp_server.h"

namespace ombrix::sidecars::mysql {
namespace {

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
  EXPECT_EQ(pc.sequence(), 2);
  (*server)->Stop();
  EXPECT_EQ(got.size(), big.size());
}

}  // namespace
}  // namespace ombrix::sidecars::mysql
