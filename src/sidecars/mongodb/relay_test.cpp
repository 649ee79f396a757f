/*
 * Drives relayMessages over real socket pairs and compares the bytes that reach the peer with the
 * bytes that were sent. The helper runs the relay on an event loop in the test's thread, while one
 * thread feeds the source and another drains the destination. It returns the relay's error
 * together with the delivered bytes.
 */
#include "sidecars/mongodb/relay.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>

#include "mongodb/test_messages.h"
#include "sidecars/common/stream.h"

namespace ombrix::sidecars::mongodb {
namespace {

using codec::Bytes;
using codec::testing::docBytes;
using codec::testing::Parts;
using codec::testing::wireMessage;

// A connected pair: a blocking end for the test's threads, and an end on the loop for the relay.
std::pair<std::shared_ptr<sidecars::Stream>, std::shared_ptr<AsyncStream>> pipePair(asio::io_context& loop) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  AsyncStream::Socket socket(loop);
  // The descriptor is a Unix-domain socket; it is assigned as TCP v4 because the socket type wants
  // a protocol of that kind.
  socket.assign(asio::ip::tcp::v4(), fds[1]);
  return {std::make_shared<sidecars::Stream>(fds[0]), std::make_shared<AsyncStream>(std::move(socket))};
}

struct Outcome {
  Error error;
  Bytes delivered;  // what reached the peer
};

// Writes input into the relay's source, closes it, and collects what the relay passed on.
Outcome relay(const Bytes& input, std::size_t maxMessageLength = 48'000'000) {
  asio::io_context loop;
  auto [srcWriter, srcReader] = pipePair(loop);
  auto [dstReader, dstWriter] = pipePair(loop);
  // Feeding and draining need their own threads: a socket pair buffers far less than the 3 MiB
  // sent below, so a single thread would block on its own write.
  std::thread feed([w = srcWriter, &input] {
    (void)w->WriteAll(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
    w->CloseWrite();
  });
  Bytes delivered;
  std::thread drain([r = dstReader, &delivered] {
    char buf[65536];
    for (;;) {
      auto n = r->ReadSome(buf, sizeof buf);
      if (!n || *n == 0) return;
      delivered.insert(delivered.end(), buf, buf + *n);
    }
  });
  codec::AsyncMessageReader from(*srcReader, maxMessageLength);
  StreamWriter to(*dstWriter);
  Status st;
  asio::co_spawn(loop, relayMessages(from, to), [&](std::exception_ptr, Status s) {
    st = std::move(s);
    // Closing both loop ends releases the threads: feed no longer waits for a reader and drain
    // sees the end of the stream, so the joins below can return.
    srcReader->Close();
    dstWriter->Close();
  });
  loop.run();
  srcWriter->Shutdown();
  feed.join();
  drain.join();
  // The relay loops until something fails, so even fully delivered input ends with an error.
  EXPECT_FALSE(st);
  return {st ? Error("") : st.error(), delivered};
}

// The message is size + 34 bytes long: 16 of header, 4 of flags, 1 of section kind and size + 13
// of BSON.
Bytes bigMsg(std::size_t size, std::int32_t reqID) {
  std::string data(size, 'q');
  return wireMessage(reqID, 0, 2013, Parts().u32(0).byte(0).raw(docBytes(BCON_NEW("d", BCON_UTF8(data.c_str())))).out);
}

TEST(Relay, PassesWholeMessagesUnchanged) {
  Bytes input = bigMsg(10, 1);
  Bytes large = bigMsg(3 * 1024 * 1024, 2);
  Bytes unknown = wireMessage(3, 0, 2012, Parts().text("compressed bytes").out);
  input.insert(input.end(), large.begin(), large.end());
  input.insert(input.end(), unknown.begin(), unknown.end());
  auto out = relay(input);
  EXPECT_EQ(out.error.text(), "EOF");
  EXPECT_EQ(out.delivered, input);
}

// Each case sends a good message first, which must arrive intact, then one that must not arrive
// complete. The good one is 134 bytes, so the case cut by 5 bytes sends 263 and must deliver at
// least 134 but fewer than 263.
TEST(Relay, RefusedMessagesNeverArriveWhole) {
  Bytes good = bigMsg(100, 1);
  // A large message whose last section is of a kind that does not exist.
  Bytes large = bigMsg(2 * 1024 * 1024, 2);
  Bytes badLarge(large.begin(), large.end());
  Bytes tail = Parts().byte(7).raw(docBytes(BCON_NEW("x", BCON_INT32(1)))).out;
  badLarge.insert(badLarge.end(), tail.begin(), tail.end());
  // The length word must cover the added section, or the reader would take those bytes for the
  // start of another message.
  codec::storeInt32(badLarge, 0, static_cast<std::int32_t>(badLarge.size()));
  struct Case {
    const char* name;
    Bytes message;
    std::string error;
    std::size_t maxLength = 48'000'000;
  };
  const Case cases[] = {
      {"unknown section kind at the end of a large message", badLarge,
       "malformed wire message: unknown section type 7"},
      {"length word below 4", Parts().i32(3).out, "malformed wire message: insufficient bytes"},
      {"cut short", Bytes(good.begin(), good.end() - 5), "unexpected EOF"},
      {"over the limit", Parts().i32(1 << 20).i32(0).i32(0).i32(2013).out,
       "malformed wire message: message length 1048576 exceeds the maximum of 65536 bytes", 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes input = good;
    input.insert(input.end(), c.message.begin(), c.message.end());
    auto out = relay(input, c.maxLength);
    EXPECT_EQ(out.error.text(), c.error);
    ASSERT_GE(out.delivered.size(), good.size());
    EXPECT_TRUE(std::equal(good.begin(), good.end(), out.delivered.begin()));
    EXPECT_LT(out.delivered.size(), input.size());
  }
}

}  // namespace
}  // namespace ombrix::sidecars::mongodb
