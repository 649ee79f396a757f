/*
 * Runs MongoConn over a real socket pair, with the test playing the peer by writing raw bytes and
 * reading back what is relayed. The cases follow a message through its stages: length check,
 * reading the remainder, decoding and writing. Error texts are compared exactly, since they show
 * which stage refused the input. Several tests also read again after a failure to show how much of
 * the stream was consumed.
 */
#include <gtest/gtest.h>

#include <bson/bson.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mongodb/fd_stream.h"
#include "sidecars/mongodb/codec/mongo_conn.h"
#include "sidecars/mongodb/codec/op_msg.h"
#include "sidecars/mongodb/codec/op_unknown.h"
#include "mongodb/test_messages.h"

namespace ombrix::sidecars::mongodb::codec {
namespace {

using testing::docBytes;
using testing::Parts;
using testing::wireMessage;

// A minimal valid OP_MSG: zero flags, one section of kind 0 and a one-key document. Different
// request ids make otherwise equal messages distinguishable.
Bytes helloMsg(std::int32_t reqID) {
  return wireMessage(reqID, 0, kOpMsg, Parts().u32(0).byte(0).raw(docBytes(BCON_NEW("hello", BCON_INT32(1)))).out);
}

// Two connected sockets: the test writes raw bytes on one, the codec reads the other.
class MongoConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    conn_ = std::make_unique<MongoConn>(std::make_shared<FdStream>(fds_[0]), kLimit);
  }
  void TearDown() override {
    ::close(fds_[0]);
    // A test may have closed the peer already through closePeer, which leaves -1 here to prevent a
    // second close of the same descriptor number.
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  void send(ByteView b) { ASSERT_TRUE(FdStream(fds_[1]).WriteAll(b)); }
  void closePeer() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }
  Bytes receive(std::size_t n) {
    Bytes b(n);
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot appear in
    // a function that returns Bytes.
    EXPECT_TRUE(FdStream(fds_[1]).ReadFull(b));
    return b;
  }
  // Sends `malformed` and then a good message: the first read fails as too short, the next one
  // reads (and is the good message to the byte, when sameNext).
  void readPastShortMessage(const Bytes& malformed, bool sameNext) {
    // Both messages are queued before the first read, so the second read shows where the failed
    // one left the stream.
    send(malformed);
    send(helloMsg(9));
    auto bad = conn_->ReadMessage();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "malformed wire message: insufficient bytes");
    auto next = conn_->ReadMessage();
    ASSERT_TRUE(next) << next.error().text();
    if (sameNext) {
      EXPECT_EQ(next->Wm, helloMsg(9));
    }
  }

  // Small enough that one byte over the limit, 4097, can be tested without a large message.
  static constexpr std::size_t kLimit = 4096;
  int fds_[2] = {-1, -1};
  std::unique_ptr<MongoConn> conn_;
};

TEST_F(MongoConnTest, ReadsWholeMessagesInTurn) {
  Bytes a = helloMsg(1), b = helloMsg(2);
  send(a);
  send(b);
  auto m1 = conn_->ReadMessage();
  ASSERT_TRUE(m1) << m1.error().text();
  EXPECT_EQ(m1->Wm, a);
  ASSERT_NE(dynamic_cast<OpMsg*>(m1->Op.get()), nullptr);
  auto m2 = conn_->ReadMessage();
  ASSERT_TRUE(m2);
  EXPECT_EQ(m2->Wm, b);
}

TEST_F(MongoConnTest, ReadThroughTheNeutralInterface) {
  send(helloMsg(3));
  protocol::Frontend& frontend = *conn_;
  auto msg = frontend.Read();
  ASSERT_TRUE(msg);
  auto* message = dynamic_cast<Message*>(msg->get());
  ASSERT_NE(message, nullptr);
  // Encode ignores its argument and returns the stored bytes, so an empty view will do.
  auto encoded = message->Encode({});
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*encoded, helloMsg(3));
  EXPECT_TRUE(message->Decode(Bytes{1, 2, 3}));
}

TEST_F(MongoConnTest, LengthWordBelowFourIsRefusedWithoutReadingOn) {
  // These lengths fail in messageLength, after four bytes were read and before anything else is.
  // The next read therefore starts exactly at the good message.
  for (std::int32_t length : {3, 0, -1, INT32_MIN}) {
    SCOPED_TRACE(length);
    // A failed ASSERT inside the helper leaves only the helper; this wrapper makes it end the test
    // too.
    ASSERT_NO_FATAL_FAILURE(readPastShortMessage(Parts().i32(length).out, true));
  }
}

TEST_F(MongoConnTest, ShortLengthReadsItsBytesThenFails) {
  // These lengths pass the frame check but are shorter than a header, so Decode refuses them. For
  // 10, the word is followed by six filler bytes, which are read before the failure.
  for (std::int32_t length : {4, 10, 15}) {
    SCOPED_TRACE(length);
    ASSERT_NO_FATAL_FAILURE(
        readPastShortMessage(Parts().i32(length).raw(Bytes(static_cast<std::size_t>(length) - 4, 0xAA)).out, false));
  }
}

TEST_F(MongoConnTest, OversizedLengthIsRefusedBeforeAllocating) {
  // Only the length word is sent. A reader that went on to fetch the body would wait for bytes
  // that never come, as the peer stays open.
  send(Parts().i32(static_cast<std::int32_t>(kLimit + 1)).out);
  auto bad = conn_->ReadMessage();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "malformed wire message: message length 4097 exceeds the maximum of 4096 bytes");
}

TEST_F(MongoConnTest, DefaultLimitIsTheProtocolMaximum) {
  MongoConn conn(std::make_shared<FdStream>(fds_[0]));
  send(Parts().i32(static_cast<std::int32_t>(kMaxMessageLength + 1)).out);
  auto bad = conn.ReadMessage();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "malformed wire message: message length 48000001 exceeds the maximum of 48000000 bytes");
}

TEST_F(MongoConnTest, EndOfInput) {
  // The cut falls after the length word, so the first read knows that more was promised. The
  // second read finds the stream ended between messages and must report a plain EOF.
  Bytes half = helloMsg(1);
  half.resize(half.size() / 2);
  send(half);
  closePeer();
  auto cut = conn_->ReadMessage();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text(), "unexpected EOF");
  auto eof = conn_->ReadMessage();
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error().text(), "EOF");
}

TEST_F(MongoConnTest, CloseRightAfterLengthWordIsUnexpected) {
  // Here not one byte of the remainder arrives, the case in which ReadMessage must turn the
  // stream's EOF into an unexpected one.
  send(Parts().i32(40).out);
  closePeer();
  auto cut = conn_->ReadMessage();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text(), "unexpected EOF");
}

TEST_F(MongoConnTest, DecodeErrorIsReturned) {
  // The framing is valid and only the section kind is wrong, so the error has to come from the
  // OP_MSG decoder.
  send(wireMessage(1, 0, kOpMsg, Parts().u32(0).byte(7).out));
  auto bad = conn_->ReadMessage();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "malformed wire message: unknown section type 7");
}

TEST_F(MongoConnTest, RelaysUnknownOpCodeByteForByte) {
  // The payload holds a NUL, so the string_view needs its explicit length of 4 to keep the bytes
  // behind it.
  Bytes compressed = wireMessage(4, 0, kOpCompressed, Parts().i32(kOpMsg).i32(99).byte(1).text(std::string_view("\xff\x00zz", 4)).out);
  send(compressed);
  auto msg = conn_->Read();
  ASSERT_TRUE(msg);
  EXPECT_NE(dynamic_cast<OpUnknown*>(dynamic_cast<Message&>(**msg).Op.get()), nullptr);
  ASSERT_TRUE(conn_->Write(**msg));
  EXPECT_EQ(receive(compressed.size()), compressed);
}

TEST_F(MongoConnTest, WriteRefusesForeignMessages) {
  // Implements the whole interface, so only the type check in Write can refuse it.
  struct Foreign : protocol::Message {
    Status Decode(ByteView) override { return {}; }
    Result<Bytes> Encode(ByteView) const override { return Bytes{1}; }
  };
  auto st = conn_->Write(Foreign{});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "msg has incorrect type");
}

TEST_F(MongoConnTest, WriteFailsOnClosedPeer) {
  closePeer();
  // A null operation is enough, since Write looks only at the bytes.
  auto st = conn_->Write(Message(helloMsg(1), nullptr));
  EXPECT_FALSE(st);
}

TEST_F(MongoConnTest, BackendRoleOperationsAreNeutral) {
  protocol::Backend& backend = *conn_;
  EXPECT_EQ(backend.GetCapability(), 0u);
  backend.SetCapability(7);
  EXPECT_EQ(backend.GetCapability(), 0u);
  EXPECT_TRUE(backend.SetAuthType(10));
  auto startup = backend.ReceiveStartupMessage();
  ASSERT_TRUE(startup);
  EXPECT_EQ(*startup, nullptr);
}

}  // namespace
}  // namespace ombrix::sidecars::mongodb::codec
