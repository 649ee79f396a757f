/*
 * Runs the reader and writer over real socket pairs, with one end fed raw or encoded bytes and the
 * other read through Frontend or Backend. The cases cover split and oversized messages, length
 * limits, end of input, look-ahead in the buffer, and messages held back until a flush.
 */
#include "sidecars/postgres/codec/message_io.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "sidecars/postgres/codec/backend.h"
#include "sidecars/postgres/codec/codec.h"
#include "sidecars/postgres/codec/frontend.h"

namespace ombrix::sidecars::postgres::codec {
namespace {

// Two connected ends: what is written to one is read from the other.
struct Pair {
  std::shared_ptr<Stream> a, b;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    a = std::make_shared<Stream>(fds[0]);
    b = std::make_shared<Stream>(fds[1]);
  }
};

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

TEST(PgwireMessageIO, MessagesSplitAnywhereAreReassembled) {
  Pair p;
  // Larger than the reader's 8 KiB buffer, so this body takes the path that reads directly into
  // the result.
  std::string big(20000, 'x');
  std::string wire = encode(BackendMessage(ParameterStatus{"a", "b"})).value() +
                     encode(BackendMessage(CommandComplete{big})).value() +
                     encode(BackendMessage(ReadyForQuery{'I'})).value();
  // Writing from a second thread keeps the test from blocking should the socket fill up before
  // anything is read.
  std::thread writer([&] {
    // Steps of 7 bytes do not line up with the 5-byte headers, so headers and bodies get split at
    // varying places.
    for (std::size_t i = 0; i < wire.size(); i += 7) ASSERT_TRUE(p.a->WriteAll(wire.substr(i, 7)).has_value());
    // Ends the input right after a complete message, which the last Receive must report as a plain
    // EOF.
    p.a->CloseWrite();
  });
  Frontend f(p.b);
  EXPECT_EQ(std::get<ParameterStatus>(f.Receive().value()).Value, "b");
  EXPECT_EQ(std::get<CommandComplete>(f.Receive().value()).CommandTag, big);
  EXPECT_EQ(std::get<ReadyForQuery>(f.Receive().value()).TxStatus, 'I');
  auto end = f.Receive();
  ASSERT_FALSE(end.has_value());
  EXPECT_TRUE(isEOF(end.error()));
  writer.join();
}

// Each case ends the input after its bytes, so a reader that accepted a bad length would fail with
// a different text. A length of 100 announces 96 body bytes, of which "short" supplies 5.
TEST(PgwireMessageIO, AnnouncedLengthsAreBounded) {
  struct Case {
    std::string bytes;
    bool startup;
    std::string error;
  } cases[] = {
      {"Q" + be32(0x7fffffff), false, "invalid message length 2147483647 (limit 4096)"},
      {"Q" + be32(0xfffffff0), false, "invalid message length 4294967280 (limit 4096)"},
      {"Q" + be32(3), false, "invalid message length 3 (limit 4096)"},
      {be32(20000) + be32(kProtocolVersion30), true, "invalid message length 20000 (limit 100)"},
      {be32(5) + "x", true, "invalid startup message length 5"},
      {"Q" + be32(100) + "short", false, "unexpected EOF"},
      {"Q\0\0", false, "unexpected EOF"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.error);
    Pair p;
    ASSERT_TRUE(p.a->WriteAll(c.bytes).has_value());
    p.a->CloseWrite();
    // The two limits differ so that the error text shows which one was applied: 100 for a startup
    // message, 4096 for the others.
    Backend b(p.b, Limits{100, 4096});
    auto m = c.startup ? b.ReceiveStartupMessage() : b.Receive();
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().text(), c.error);
  }
}

TEST(PgwireMessageIO, BufferedMessagesAreReportedWithoutReading) {
  Pair p;
  std::string two = encode(FrontendMessage(Query{"a"})).value() + encode(FrontendMessage(Sync{})).value();
  // A single write makes all the bytes available before the first read, which can then buffer the
  // second message along with the first.
  ASSERT_TRUE(p.a->WriteAll(two + "Q\0").has_value());
  Backend b(p.b);
  ASSERT_TRUE(b.Receive().has_value());
  EXPECT_TRUE(b.HasBufferedMessage());
  ASSERT_TRUE(b.Receive().has_value());
  EXPECT_FALSE(b.HasBufferedMessage());  // only part of the next one is here
}

TEST(PgwireMessageIO, HeldBackMessagesLeaveOnFlush) {
  Pair p;
  Frontend f(p.a);
  ASSERT_TRUE(f.Send(Query{"a"}, false).has_value());
  ASSERT_TRUE(f.Send(Sync{}, false).has_value());
  // With nothing sent, the read would wait forever; the timeout turns that into an error the test
  // can expect.
  p.b->SetReadTimeout(std::chrono::milliseconds(50));
  char c;
  EXPECT_FALSE(p.b->ReadSome(&c, 1).has_value());  // nothing sent yet
  ASSERT_TRUE(f.Flush().has_value());
  p.b->SetReadTimeout(std::nullopt);
  Backend b(p.b);
  EXPECT_TRUE(std::holds_alternative<Query>(b.Receive().value()));
  EXPECT_TRUE(std::holds_alternative<Sync>(b.Receive().value()));
}

// The reader may buffer the following message together with the bare byte, so Receive has to carry
// on from the buffer rather than from the stream.
TEST(PgwireMessageIO, EncryptionAnswerIsOneBareByte) {
  Pair p;
  ASSERT_TRUE(p.a->WriteAll("N" + encode(BackendMessage(ReadyForQuery{'I'})).value()).has_value());
  Frontend f(p.b);
  EXPECT_EQ(f.ReceiveEncryptionAnswer().value(), 'N');
  EXPECT_TRUE(std::holds_alternative<ReadyForQuery>(f.Receive().value()));
}

}  // namespace
}  // namespace ombrix::sidecars::postgres::codec
