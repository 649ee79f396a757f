/*
 * Feeds damaged and extreme input to the codec and checks that it reports errors instead of
 * crashing. One test mutates single messages and calls Decode directly, another sends damaged
 * streams through a socket pair to MongoConn, and a third builds a very deep document. The first
 * two draw their input from the same small set of messages, with fixed random seeds so that a
 * failing run can be repeated.
 */
#include <gtest/gtest.h>

#include <bson/bson.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "sidecars/mongodb/codec/decode.h"
#include "sidecars/mongodb/codec/document.h"
#include "mongodb/fd_stream.h"
#include "sidecars/mongodb/codec/mongo_conn.h"
#include "sidecars/mongodb/codec/op_msg.h"
#include "mongodb/test_messages.h"

namespace ombrix::sidecars::mongodb::codec {
namespace {

using testing::docBytes;
using testing::Parts;
using testing::wireMessage;

// One message for each of four opCodes, so mutations reach different decoders. The OP_MSG has both
// section kinds and a checksum.
std::vector<Bytes> corpus() {
  Bytes hello = docBytes(BCON_NEW("isMaster", BCON_INT32(1), "client", "{", "application", "{", "name",
                                  BCON_UTF8("app"), "}", "}", "compression", "[", BCON_UTF8("zlib"), "]"));
  Bytes find = docBytes(BCON_NEW("find", BCON_UTF8("c"), "filter", "{", "x", BCON_DOUBLE(1.5), "}", "limit",
                                 BCON_INT64(3), "bin", BCON_BIN(BSON_SUBTYPE_BINARY, (const uint8_t*)"abc", 3)));
  // This document takes 17 bytes: 4 for the length, 12 for the element and 1 for the end. The
  // sequence section below therefore declares 4 + 10 + 34 = 48.
  Bytes small = docBytes(BCON_NEW("ok", BCON_DOUBLE(1)));
  return {
      wireMessage(1, 0, kOpQuery, Parts().i32(4).cstr("admin.$cmd").i32(0).i32(-1).raw(hello).raw(small).out),
      wireMessage(2, 1, kOpReply, Parts().i32(8).i64(0).i32(0).i32(2).raw(small).raw(hello).out),
      wireMessage(3, 0, kOpMsg,
                  Parts().u32(kMsgChecksumPresent).byte(0).raw(find).byte(1)
                      .i32(static_cast<std::int32_t>(4 + 10 + 2 * small.size())).cstr("documents").raw(small)
                      .raw(small).u32(0x12345678).out),
      wireMessage(4, 0, kOpCompressed, Parts().i32(kOpMsg).i32(10).byte(0).text("0123456789").out),
  };
}

// Every operation of a decoded message must be safe to call, whatever it came from.
void exercise(ByteView wm) {
  // A refused message is a valid outcome here; the results of the calls below are dropped because
  // only their completing matters.
  auto op = Decode(wm);
  if (!op) return;
  (void)(*op)->Encode();
  (void)(*op)->String();
  (void)(*op)->CommandAndCollection();
}

TEST(CodecRobustness, MutatedMessagesNeverCrash) {
  std::mt19937 rng(20240611);
  auto messages = corpus();
  int decoded = 0;
  for (int i = 0; i < 5000; ++i) {
    Bytes wm = messages[rng() % messages.size()];
    switch (rng() % 5) {
      case 0:  // truncate, keeping the length word as it was
        // The new size runs from 0 to one less than the old, so even the header may be cut or
        // gone.
        wm.resize(rng() % wm.size());
        break;
      case 1:  // truncate and make the length word agree
        // The 16 header bytes stay, so the decoder gets past the length check and meets a body
        // that ends early.
        wm.resize(16 + rng() % (wm.size() - 16));
        storeInt32(wm, 0, static_cast<std::int32_t>(wm.size()));
        break;
      case 2:  // flip bits anywhere
        // One to eight flips; two may hit the same bit and cancel out.
        for (int k = 1 + rng() % 8; k > 0; --k) wm[rng() % wm.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 3: {  // a lying int32 at a random place (lengths, sizes, counts)
        static constexpr std::int32_t kValues[] = {0, 1, 3, 4, 5, -1, INT32_MIN, INT32_MAX, 16, 1 << 20};
        // Subtracting 3 keeps all four bytes inside the message: with 40 bytes the last start is
        // 36, which covers 36 to 39.
        std::size_t at = rng() % (wm.size() - 3);
        storeInt32(wm, at, kValues[rng() % std::size(kValues)]);
        break;
      }
      case 4:  // random bytes appended
        // Zero to eleven bytes are added and the length word is left alone, so it may now be
        // smaller than the buffer.
        for (int k = rng() % 12; k > 0; --k) wm.push_back(static_cast<std::uint8_t>(rng()));
        break;
    }
    exercise(wm);
    if (Decode(wm)) ++decoded;
  }
  // The mutations must leave both paths exercised.
  EXPECT_GT(decoded, 100);
  EXPECT_LT(decoded, 4900);
}

TEST(CodecRobustness, MutatedStreamsEndInAnErrorNeverACrash) {
  std::mt19937 rng(7);
  auto messages = corpus();
  for (int i = 0; i < 300; ++i) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Bytes stream;
    for (int k = 0; k < 3; ++k) appendBytes(stream, messages[rng() % messages.size()]);
    // Damage falls anywhere in the three joined messages, so a broken length word can also shift
    // where the next message seems to begin.
    for (int k = 1 + rng() % 4; k > 0; --k) stream[rng() % stream.size()] ^= static_cast<std::uint8_t>(rng());
    // At least one byte remains, and the cut may fall inside a header or a body.
    stream.resize(1 + rng() % stream.size());
    // Nothing reads until this write returns, so the stream must fit in the socket buffer. Closing
    // this end afterwards gives the reader its end of input; otherwise it would wait for more.
    ASSERT_TRUE(FdStream(fds[1]).WriteAll(stream));
    ::close(fds[1]);
    MongoConn conn(std::make_shared<FdStream>(fds[0]), 1 << 16);
    int reads = 0;
    while (true) {
      auto msg = conn.ReadMessage();
      if (!msg) {
        // A decode error leaves the stream usable; only the end of input stops the loop.
        if (msg.error().text() == "EOF" || msg.error().text() == "unexpected EOF" || msg.error().contains("exceeds"))
          break;
        continue;
      }
      ++reads;
      (void)msg->Op->String();
      // Bounds the successful reads, so a reader that went on returning messages past the end of
      // input would fail the test instead of looping.
      ASSERT_LE(reads, 3 + 4096);
    }
    ::close(fds[0]);
  }
}

TEST(CodecRobustness, DeeplyNestedDocumentRenders) {
  // 2000 levels of {"a": {...}} built by hand.
  constexpr int kDepth = 2000;
  // The smallest BSON document: its length, 5, and the closing zero. The loop wraps it from the
  // inside out.
  Bytes doc = {5, 0, 0, 0, 0};
  for (int i = 0; i < kDepth; ++i) {
    Bytes outer;
    // Length word, type byte, "a" with its zero, the inner document and the closing zero. Each
    // level adds 8 bytes, so 5 becomes 13 and the last one reaches 5 + 2000 * 8 = 16005.
    appendInt32(outer, static_cast<std::int32_t>(4 + 1 + 2 + doc.size() + 1));
    // 0x03 is the BSON type of an embedded document.
    outer.push_back(0x03);
    outer.push_back('a');
    outer.push_back(0);
    appendBytes(outer, doc);
    outer.push_back(0);
    doc = std::move(outer);
  }
  (void)DocumentString(doc);
  auto op = Decode(wireMessage(1, 0, kOpMsg, Parts().u32(0).byte(0).raw(doc).out));
  ASSERT_TRUE(op);
  (void)(*op)->String();
  // The sole top-level key, "a", is not a command name.
  EXPECT_EQ((*op)->CommandAndCollection().command, "unknown");
}

}  // namespace
}  // namespace ombrix::sidecars::mongodb::codec
