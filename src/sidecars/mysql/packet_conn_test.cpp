/*
 * Sends a payload of exactly the maximum frame size over a loopback TCP pair and checks that it
 * arrives whole, with the empty closing frame counted on both sides.
 */
#include "sidecars/mysql/packet_conn.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "sidecars/common/event_loops.h"

namespace ombrix::sidecars::mysql {
namespace {

TEST(PacketConn, SplitsAndJoinsPayloadsOverSixteenMebibytes) {
  auto& loop = EventLoops::Shared().Home();
  asio::ip::tcp::acceptor listener(loop, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  asio::ip::tcp::socket near(loop), far(loop);
  near.connect(listener.local_endpoint());
  listener.accept(far);
  PacketConn writer(std::make_shared<AsyncStream>(std::move(near)));
  PacketConn reader(std::make_shared<AsyncStream>(std::move(far)));
  std::string big(0xffffff, 'a');  // exactly one full frame: an empty frame must follow
  auto write = [&]() -> asio::awaitable<Status> {
    if (auto st = writer.WritePacket(big); !st) co_return st;
    co_return co_await writer.Flush();
  };
  auto read = [&]() -> asio::awaitable<Result<std::string>> { co_return co_await reader.ReadPacket(); };
  // Not waited for until the read is done: a payload this large may not fit the socket buffers,
  // and the write would then finish only while the reader drains them.
  auto wrote = asio::co_spawn(loop, write(), asio::use_future);
  auto got = asio::co_spawn(loop, read(), asio::use_future).get();
  EXPECT_TRUE(wrote.get());
  // One id for the full frame and one for the empty frame after it.
  EXPECT_EQ(writer.sequence(), 2);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->size(), big.size());
  EXPECT_EQ(reader.sequence(), 2);
}

}  // namespace
}  // namespace ombrix::sidecars::mysql
