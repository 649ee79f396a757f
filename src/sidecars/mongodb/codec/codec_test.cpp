/*
 * Pins the wire codec down byte by byte: what Decode accepts, the fields it fills, the error texts
 * it gives and what Encode, String and CommandAndCollection return. Messages are put together with
 * Parts for the body and wireMessage for the header, so expected bytes do not come from the
 * encoder under test. Many tests run over tables of named cases, and SCOPED_TRACE puts the case
 * name into a failure. Tests of single fields cast the decoded operation to its concrete type
 * first.
 */
#include <gtest/gtest.h>

#include <bson/bson.h>

#include <functional>
#include <string>

#include "sidecars/mongodb/codec/decode.h"
#include "sidecars/mongodb/codec/op_msg.h"
#include "sidecars/mongodb/codec/op_query.h"
#include "sidecars/mongodb/codec/op_reply.h"
#include "sidecars/mongodb/codec/op_unknown.h"
#include "mongodb/test_messages.h"

namespace ombrix::sidecars::mongodb::codec {
namespace {

using testing::docBytes;
using testing::Parts;
using testing::wireMessage;

// These documents differ in size as well as content: helloDoc has 46 bytes, findDoc 36 and
// smallDoc 12. The section sizes in the tests below add up from these numbers.
Bytes helloDoc() { return docBytes(BCON_NEW("isMaster", BCON_INT32(1), "client", "{", "driver", BCON_UTF8("x"), "}")); }
Bytes findDoc() { return docBytes(BCON_NEW("find", BCON_UTF8("orders"), "$db", BCON_UTF8("shop"))); }
Bytes smallDoc() { return docBytes(BCON_NEW("a", BCON_INT32(1))); }
// Makes a block of zeros whose length field may disagree with its real size, such as a claim of 64
// in 10 bytes. Below 4 bytes there is no room for the field, so none is written.
Bytes docWithLength(std::int32_t length, std::size_t actual) {
  Bytes d(actual, 0);
  if (actual >= 4) storeInt32(d, 0, length);
  return d;
}

// The fields follow the order of OP_QUERY: flags, collection name, number to skip, number to
// return, query. Without a selector the body ends right after the query, which is the form where
// the optional document is absent.
Bytes queryBody(ByteView query, ByteView selector = {}) {
  return Parts().i32(4).cstr("admin.$cmd").i32(0).i32(-1).raw(query).raw(selector).out;
}

struct RoundTrip {
  std::string name;
  Bytes wm;
};

// Messages that must come back from Encode unchanged, including forms where a count or flag does
// not match the content. A case belongs here only if decoding loses nothing; input with ignored
// trailing bytes is tested apart.
std::vector<RoundTrip> roundTrips() {
  Bytes d1 = smallDoc(), d2 = findDoc();
  // A sequence's size counts its own four bytes, the identifier with its NUL and the documents: 4
  // + 10 + 2 * 12 = 38 for "documents" with two small ones, and 4 + 4 = 8 for the empty "ids". The
  // checksum lies outside any section and is not counted.
  return {
      {"query", wireMessage(7, 0, kOpQuery, queryBody(helloDoc()))},
      {"query_with_selector", wireMessage(7, 0, kOpQuery, queryBody(d2, d1))},
      {"msg_single", wireMessage(9, 3, kOpMsg, Parts().u32(0).byte(0).raw(d2).out)},
      {"msg_checksum", wireMessage(9, 3, kOpMsg, Parts().u32(kMsgChecksumPresent).byte(0).raw(d2).u32(0xdeadbeef).out)},
      {"msg_checksum_bit_without_checksum", wireMessage(9, 3, kOpMsg, Parts().u32(kMsgChecksumPresent).byte(0).raw(d2).out)},
      {"msg_other_flags_kept", wireMessage(9, 3, kOpMsg, Parts().u32(kMsgMoreToCome | kMsgExhaustAllowed | 0x100).byte(0).raw(d2).out)},
      {"msg_single_and_sequence",
       wireMessage(1, 0, kOpMsg,
                   Parts().u32(0).byte(0).raw(d2).byte(1).i32(static_cast<std::int32_t>(4 + 10 + d1.size() * 2))
                       .cstr("documents").raw(d1).raw(d1).out)},
      {"msg_empty_sequence", wireMessage(1, 0, kOpMsg, Parts().u32(0).byte(1).i32(4 + 4).cstr("ids").out)},
      {"msg_no_sections", wireMessage(1, 0, kOpMsg, Parts().u32(0).out)},
      {"reply", wireMessage(2, 7, kOpReply, Parts().i32(8).i64(1234567890123).i32(0).i32(2).raw(d1).raw(d2).out)},
      {"reply_count_says_more", wireMessage(2, 7, kOpReply, Parts().i32(0).i64(0).i32(0).i32(2).raw(d1).out)},
      {"reply_no_documents", wireMessage(2, 7, kOpReply, Parts().i32(0).i64(-1).i32(5).i32(0).out)},
      {"compressed", wireMessage(5, 0, kOpCompressed, Parts().i32(kOpMsg).i32(100).byte(2).text("\x01\x02garbage").out)},
      {"legacy_insert", wireMessage(5, 0, 2002, Parts().i32(0).cstr("db.c").raw(d1).out)},
      {"unknown_empty_body", wireMessage(5, 0, 4242, {})},
  };
}

TEST(CodecRoundTrip, DecodeThenEncodeGivesTheSameBytes) {
  for (const auto& c : roundTrips()) {
    SCOPED_TRACE(c.name);
    // Decode gives a result holding a pointer to an operation, so it is asserted before the double
    // dereference below; the error text is printed if it fails.
    auto op = Decode(c.wm);
    ASSERT_TRUE(op) << op.error().text();
    EXPECT_EQ((*op)->Encode(), c.wm);
  }
}

struct BadCase {
  std::string name;
  Bytes wm;
  std::string error;
};

// Inputs that must be refused, each with the full text expected. Most bodies stop in the middle of
// one field or carry a false length, so the text shows which field the decoder had reached.
std::vector<BadCase> badCases() {
  Bytes d = smallDoc();
  Bytes query = findDoc();
  // Whatever is wrong inside a document sequence, be it size, identifier or documents, the same
  // text is expected, so these cases share it.
  const std::string seqErr = "malformed wire message: insufficient bytes to read document sequence";
  // Adds zero flags and the kind byte 1, so a case spells out only what follows: size, identifier
  // and documents.
  auto seq = [&](Parts p) { return wireMessage(1, 0, kOpMsg, Parts().u32(0).byte(1).raw(p.out).out); };
  Bytes shortHeader = wireMessage(1, 0, kOpMsg, {});
  // An empty body leaves just the 16-byte header; cutting one byte makes it too short to be read.
  shortHeader.resize(15);
  Bytes lengthLies = wireMessage(1, 0, kOpMsg, Parts().u32(0).byte(0).raw(d).out);
  // The header now claims one byte more than is there, while the rest of the message stays well
  // formed, so only the length check can refuse it.
  storeInt32(lengthLies, 0, static_cast<std::int32_t>(lengthLies.size() + 1));
  // The sequence sizes are chosen to miss by little. With the 12-byte document, 4 + 10 + 12 + 2 =
  // 28 leaves two bytes that cannot start another document, and 4 + 10 + 12 - 1 = 25 ends one byte
  // before the document does. In the case of the NUL beyond the size, the terminator exists in the
  // message but outside the 7 bytes claimed, so the search for it has to stay within the section.
  return {
      {"header_short", shortHeader, "malformed wire message: insufficient bytes"},
      {"empty", {}, "malformed wire message: insufficient bytes"},
      {"length_beyond_bytes", lengthLies, "malformed wire message: insufficient bytes"},
      // OP_QUERY, field by field.
      {"query_flags", wireMessage(1, 0, kOpQuery, Parts().byte(1).byte(2).out),
       "malformed query message: missing OP_QUERY flags"},
      {"query_name_without_nul", wireMessage(1, 0, kOpQuery, Parts().i32(0).text("admin.$cmd").out),
       "malformed query message: full collection name"},
      {"query_skip", wireMessage(1, 0, kOpQuery, Parts().i32(0).cstr("a.b").byte(0).out),
       "malformed query message: number to skip"},
      {"query_return", wireMessage(1, 0, kOpQuery, Parts().i32(0).cstr("a.b").i32(0).out),
       "malformed query message: number to return"},
      {"query_document_missing", wireMessage(1, 0, kOpQuery, Parts().i32(0).cstr("a.b").i32(0).i32(1).out),
       "malformed query message: query document"},
      {"query_document_length_lies",
       wireMessage(1, 0, kOpQuery, Parts().i32(0).cstr("a.b").i32(0).i32(1).raw(docWithLength(64, 10)).out),
       "malformed query message: query document"},
      {"query_document_length_below_4",
       wireMessage(1, 0, kOpQuery, Parts().i32(0).cstr("a.b").i32(0).i32(1).raw(docWithLength(3, 8)).out),
       "malformed query message: query document"},
      {"query_document_negative_length",
       wireMessage(1, 0, kOpQuery, Parts().i32(0).cstr("a.b").i32(0).i32(1).raw(docWithLength(-5, 8)).out),
       "malformed query message: query document"},
      {"query_three_stray_bytes", wireMessage(1, 0, kOpQuery, Parts().raw(queryBody(query)).byte(1).byte(2).byte(3).out),
       "malformed query message: return fields selector"},
      {"query_selector_length_lies",
       wireMessage(1, 0, kOpQuery, Parts().raw(queryBody(query)).raw(docWithLength(100, 12)).out),
       "malformed query message: return fields selector"},
      // OP_REPLY.
      {"reply_flags", wireMessage(1, 0, kOpReply, Parts().byte(0).out), "malformed reply message: missing OP_REPLY flags"},
      {"reply_cursor", wireMessage(1, 0, kOpReply, Parts().i32(0).i32(0).out), "malformed reply message: cursor id"},
      {"reply_starting_from", wireMessage(1, 0, kOpReply, Parts().i32(0).i64(0).byte(0).out),
       "malformed reply message: starting from"},
      {"reply_number_returned", wireMessage(1, 0, kOpReply, Parts().i32(0).i64(0).i32(0).out),
       "malformed reply message: number returned"},
      // OP_MSG.
      {"msg_flags", wireMessage(1, 0, kOpMsg, Parts().byte(0).byte(0).byte(0).out),
       "malformed wire message: missing OP_MSG flags"},
      {"msg_single_missing", wireMessage(1, 0, kOpMsg, Parts().u32(0).byte(0).out),
       "malformed wire message: insufficient bytes to read single document"},
      {"msg_single_length_lies", wireMessage(1, 0, kOpMsg, Parts().u32(0).byte(0).raw(docWithLength(200, 20)).out),
       "malformed wire message: insufficient bytes to read single document"},
      {"msg_four_trailing_bytes_without_checksum_bit",
       wireMessage(1, 0, kOpMsg, Parts().u32(0).byte(0).raw(d).i32(7).out),
       "malformed wire message: unknown section type 7"},
      {"seq_size_missing", seq(Parts().byte(8).byte(0)), seqErr},
      {"seq_size_below_4", seq(Parts().i32(3).cstr("x")), seqErr},
      {"seq_size_beyond_message", seq(Parts().i32(100).cstr("documents").raw(d)), seqErr},
      {"seq_identifier_without_nul", seq(Parts().i32(4 + 3).text("abc")), seqErr},
      {"seq_identifier_nul_beyond_size", seq(Parts().i32(4 + 3).text("abc").byte(0)), seqErr},
      {"seq_two_unused_bytes",
       seq(Parts().i32(static_cast<std::int32_t>(4 + 10 + d.size() + 2)).cstr("documents").raw(d).byte(0).byte(0)),
       seqErr},
      {"seq_document_past_size",
       seq(Parts().i32(static_cast<std::int32_t>(4 + 10 + d.size() - 1)).cstr("documents").raw(d)), seqErr},
      {"section_kind_2", wireMessage(1, 0, kOpMsg, Parts().u32(0).byte(2).raw(d).out),
       "malformed wire message: unknown section type 2"},
      {"section_kind_255_after_valid", wireMessage(1, 0, kOpMsg, Parts().u32(0).byte(0).raw(d).byte(255).out),
       "malformed wire message: unknown section type 255"},
  };
}

TEST(CodecDecode, MalformedInputFailsWithItsText) {
  for (const auto& c : badCases()) {
    SCOPED_TRACE(c.name);
    auto op = Decode(c.wm);
    // The test must stop here if decoding succeeds, because there is no error to read then.
    ASSERT_FALSE(op);
    EXPECT_EQ(op.error().text(), c.error);
  }
}

TEST(CodecDecode, OpQueryFields) {
  Bytes q = findDoc(), sel = smallDoc();
  // Neighbouring fields get different values, 77 and 5 in the header, 3 and -1 in the body, so two
  // fields read in the wrong order would show up.
  Bytes wm = wireMessage(77, 5, kOpQuery, Parts().i32(kQuerySecondaryOK).cstr("shop.orders").i32(3).i32(-1).raw(q).raw(sel).out);
  auto op = Decode(wm);
  ASSERT_TRUE(op);
  // The cast gives null for any other operation type, so the assertion after it also checks that
  // the opcode chose the right class.
  auto* query = dynamic_cast<OpQuery*>(op->get());
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->RequestID(), 77);
  EXPECT_EQ(query->responseTo, 5);
  EXPECT_EQ(query->flags, kQuerySecondaryOK);
  EXPECT_EQ(query->fullCollectionName, "shop.orders");
  EXPECT_EQ(query->numberToSkip, 3);
  EXPECT_EQ(query->numberToReturn, -1);
  EXPECT_EQ(query->Query, q);
  EXPECT_EQ(query->returnFieldsSelector, sel);
}

TEST(CodecDecode, OpQueryIgnoresBytesAfterSelector) {
  Bytes q = findDoc(), sel = smallDoc();
  Bytes clean = wireMessage(1, 0, kOpQuery, queryBody(q, sel));
  // Two bytes follow the selector and are dropped: the re-encoded message equals the one without
  // them, its header length included. Stray bytes straight after the query are treated
  // differently, since they are read as a selector and fail.
  auto op = Decode(wireMessage(1, 0, kOpQuery, Parts().raw(queryBody(q, sel)).byte(9).byte(9).out));
  ASSERT_TRUE(op);
  EXPECT_EQ((*op)->Encode(), clean);
}

TEST(CodecDecode, OpMsgWithChecksum) {
  Bytes d = findDoc();
  // With the flag set, the last four bytes are the checksum, not the start of a section. Its byte
  // order is visible in the value: 04 03 02 01 on the wire must read as 0x01020304.
  auto op = Decode(wireMessage(9, 0, kOpMsg, Parts().u32(kMsgChecksumPresent).byte(0).raw(d).u32(0x01020304).out));
  ASSERT_TRUE(op);
  auto* msg = dynamic_cast<OpMsg*>(op->get());
  ASSERT_NE(msg, nullptr);
  ASSERT_EQ(msg->Sections.size(), 1u);
  auto* single = dynamic_cast<OpMsgSectionSingle*>(msg->Sections[0].get());
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->Msg, d);
  EXPECT_EQ(msg->checksum, 0x01020304u);
  // The flag is kept after decoding, so a later Encode can write the same flags again.
  EXPECT_EQ(msg->flags, kMsgChecksumPresent);
}

TEST(CodecDecode, OpMsgChecksumBitWithoutSpareBytesHasNoChecksum) {
  // The body is 4 + 1 + 36 = 41 bytes and the document ends exactly at its end. Taking the last
  // four bytes as a checksum regardless would cut the document short, so the field has to stay at
  // 0.
  auto op = Decode(wireMessage(9, 0, kOpMsg, Parts().u32(kMsgChecksumPresent).byte(0).raw(findDoc()).out));
  ASSERT_TRUE(op);
  auto* msg = dynamic_cast<OpMsg*>(op->get());
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->Sections.size(), 1u);
  EXPECT_EQ(msg->checksum, 0u);
}

TEST(CodecDecode, OpMsgSectionsInWireOrder) {
  Bytes d1 = smallDoc(), d2 = findDoc();
  // The sequence size is 4 + 4 + 12 + 36 = 56. The sequence comes before the single document here,
  // so sections sorted by kind would fail the test.
  Bytes body = Parts().u32(0).byte(1).i32(static_cast<std::int32_t>(4 + 4 + d1.size() + d2.size())).cstr("ids")
                   .raw(d1).raw(d2).byte(0).raw(d2).out;
  auto op = Decode(wireMessage(1, 0, kOpMsg, body));
  ASSERT_TRUE(op);
  auto* msg = dynamic_cast<OpMsg*>(op->get());
  ASSERT_NE(msg, nullptr);
  ASSERT_EQ(msg->Sections.size(), 2u);
  auto* seq = dynamic_cast<OpMsgSectionSequence*>(msg->Sections[0].get());
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(seq->identifier, "ids");
  // Both documents must be split off at their own lengths and kept in order, since the section
  // carries no count of them.
  EXPECT_EQ(seq->msgs, (std::vector<Bytes>{d1, d2}));
  EXPECT_NE(dynamic_cast<OpMsgSectionSingle*>(msg->Sections[1].get()), nullptr);
}

TEST(CodecDecode, OpReplyKeepsNumberReturnedAsSent) {
  Bytes d = smallDoc();
  // The count says 2 but only one document follows. The count is kept as sent rather than worked
  // out from Documents, which is what makes the re-encoded bytes equal.
  Bytes wm = wireMessage(2, 7, kOpReply, Parts().i32(8).i64(42).i32(3).i32(2).raw(d).out);
  auto op = Decode(wm);
  ASSERT_TRUE(op);
  auto* reply = dynamic_cast<OpReply*>(op->get());
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->RequestID(), 2);
  EXPECT_EQ(reply->responseTo, 7);
  EXPECT_EQ(reply->flags, 8);
  EXPECT_EQ(reply->cursorID, 42);
  EXPECT_EQ(reply->startingFrom, 3);
  EXPECT_EQ(reply->numReturned, 2);
  EXPECT_EQ(reply->Documents, std::vector<Bytes>{d});
  EXPECT_FALSE(reply->Unacknowledged());
  EXPECT_EQ(reply->Encode(), wm);
}

TEST(CodecDecode, OpReplyStopsAtAnIncompleteDocument) {
  Bytes d = smallDoc();
  // The second document claims 99 bytes and has 6. Unlike a bad document in OP_MSG, this does not
  // fail the message: the documents read so far are kept and the rest is left out.
  auto op = Decode(wireMessage(2, 7, kOpReply, Parts().i32(0).i64(0).i32(0).i32(2).raw(d).raw(docWithLength(99, 6)).out));
  ASSERT_TRUE(op);
  auto* reply = dynamic_cast<OpReply*>(op->get());
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->Documents, std::vector<Bytes>{d});
}

TEST(CodecDecode, UnknownOpCodeKeptWhole) {
  // The compressed body is not unpacked, although it names kOpMsg inside. opCode therefore stays
  // kOpCompressed, and wm holds the message with its header.
  Bytes wm = wireMessage(11, 12, kOpCompressed, Parts().i32(kOpMsg).i32(50).byte(1).text("zzz").out);
  auto op = Decode(wm);
  ASSERT_TRUE(op);
  auto* unknown = dynamic_cast<OpUnknown*>(op->get());
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->opCode, kOpCompressed);
  EXPECT_EQ(unknown->reqID, 11);
  EXPECT_EQ(unknown->responseTo, 12);
  EXPECT_EQ(unknown->wm, wm);
}

TEST(CodecEncode, BuiltOpMsgComputesSequenceSize) {
  Bytes d1 = smallDoc(), d2 = findDoc();
  OpMsg msg;
  msg.reqID = 5;
  // The flag and the value are set together, and the expected bytes end with the checksum after
  // the last section.
  msg.flags = kMsgChecksumPresent;
  msg.checksum = 77;
  // No size is given to the section, so Encode has to work it out: 4 + 10 + 12 + 36 = 62.
  auto seq = std::make_unique<OpMsgSectionSequence>();
  seq->identifier = "documents";
  seq->msgs = {d1, d2};
  msg.Sections.push_back(std::make_unique<OpMsgSectionSingle>(d2));
  // Sections own their content through unique_ptr, so seq is moved in and must not be used
  // afterwards.
  msg.Sections.push_back(std::move(seq));
  Bytes expected = wireMessage(5, 0, kOpMsg,
                               Parts().u32(kMsgChecksumPresent).byte(0).raw(d2).byte(1)
                                   .i32(static_cast<std::int32_t>(4 + 10 + d1.size() + d2.size())).cstr("documents")
                                   .raw(d1).raw(d2).u32(77).out);
  EXPECT_EQ(msg.Encode(), expected);
}

TEST(CodecEncode, ChangedQueryIsReencodedWithNewLength) {
  auto op = Decode(wireMessage(3, 0, kOpQuery, queryBody(smallDoc())));
  ASSERT_TRUE(op);
  auto* q = dynamic_cast<OpQuery*>(op->get());
  ASSERT_NE(q, nullptr);
  // The query grows from 12 to 46 bytes, so the header length must grow by 34. An encoder that
  // reused the decoded bytes or the old length would fail here.
  q->Query = helloDoc();
  EXPECT_EQ(q->Encode(), wireMessage(3, 0, kOpQuery, queryBody(helloDoc())));
}

TEST(CodecCommand, OperationsNameTheirCommand) {
  struct Case {
    std::string name;
    Bytes wm;
    CommandCollection want;
  };
  Bytes find = findDoc(), hello = helloDoc(), plain = smallDoc();
  // OP_QUERY is expected to give "find" and its full collection name even though the document is
  // an isMaster. In the case with several sections, the sequence (size 4 + 2 + 36 = 42) is passed
  // over although it holds a find, the plain single document names nothing known, and the next
  // single one decides; the isMaster after it no longer counts.
  std::vector<Case> cases = {
      {"query", wireMessage(1, 0, kOpQuery, Parts().i32(0).cstr("shop.$cmd").i32(0).i32(1).raw(hello).out),
       {"find", "shop.$cmd"}},
      {"reply", wireMessage(1, 0, kOpReply, Parts().i32(0).i64(0).i32(0).i32(1).raw(find).out), {"find", ""}},
      {"unknown", wireMessage(1, 0, kOpCompressed, Parts().i32(0).out), {"unknown", ""}},
      {"msg_first_known_section",
       wireMessage(1, 0, kOpMsg,
                   Parts().u32(0).byte(1).i32(static_cast<std::int32_t>(4 + 2 + find.size())).cstr("x").raw(find)
                       .byte(0).raw(plain).byte(0).raw(find).byte(0).raw(hello).out),
       {"find", "orders"}},
      {"msg_nothing_known", wireMessage(1, 0, kOpMsg, Parts().u32(0).byte(0).raw(plain).out), {"unknown", ""}},
      {"msg_no_sections", wireMessage(1, 0, kOpMsg, Parts().u32(0).out), {"unknown", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto op = Decode(c.wm);
    ASSERT_TRUE(op) << op.error().text();
    // An operation without a known command gives "unknown" and an empty collection, not an error.
    EXPECT_EQ((*op)->CommandAndCollection(), c.want);
  }
}

TEST(CodecString, Forms) {
  // The expected texts use libbson's canonical extended JSON, spaces included, where an int32 is
  // written as a $numberInt string.
  const std::string a = R"({ "a" : { "$numberInt" : "1" } })";
  const std::string f = R"({ "find" : "orders", "$db" : "shop" })";
  struct Case {
    std::string name;
    Bytes wm;
    std::string want;
  };
  Bytes d = smallDoc(), find = findDoc();
  // Only flag bits with a name are listed, so 1 and 256 vanish from the first case, while 0xfe
  // sets bits 1 to 7 and lists seven names. An absent selector leaves two spaces before the brace.
  // The checksum 4000000000 would turn negative as a signed 32-bit number, and the cursor
  // -9000000000 does not fit in 32 bits. The unknown message is printed as raw bytes, with id
  // 0x41424344 as "DCBA"; its length 19 is passed on because the text contains NULs.
  std::vector<Case> cases = {
      {"query",
       wireMessage(1, 0, kOpQuery,
                   Parts().i32(kQueryTailableCursor | kQueryExhaust | kQueryPartial | 1 | 256).cstr("db.c").i32(2).i32(-3)
                       .raw(find).raw(d).out),
       "{ OpQuery flags: [TailableCursor, Exhaust, Partial], fullCollectionName: db.c, numberToSkip: 2, "
       "numberToReturn: -3, query: " + f + ", returnFieldsSelector: " + a + " }"},
      {"query_all_flags_no_selector",
       wireMessage(1, 0, kOpQuery, Parts().i32(0xfe).cstr("db.c").i32(0).i32(0).raw(d).out),
       "{ OpQuery flags: [TailableCursor, SecondaryOK, OplogReplay, NoCursorTimeout, AwaitData, Exhaust, Partial], "
       "fullCollectionName: db.c, numberToSkip: 0, numberToReturn: 0, query: " + a + ", returnFieldsSelector:  }"},
      {"query_no_flags", wireMessage(1, 0, kOpQuery, Parts().i32(0).cstr("").i32(0).i32(0).raw(d).out),
       "{ OpQuery flags: [], fullCollectionName: , numberToSkip: 0, numberToReturn: 0, query: " + a +
           ", returnFieldsSelector:  }"},
      {"msg",
       wireMessage(1, 0, kOpMsg,
                   Parts().u32(3).byte(0).raw(find).byte(1).i32(static_cast<std::int32_t>(4 + 4 + 2 * d.size()))
                       .cstr("ids").raw(d).raw(d).u32(4000000000u).out),
       "{ OpMsg flags: 3, sections: [{ SectionSingle msg: " + f + " }, { SectionSingle identifier: ids, msgs: [" + a +
           ", " + a + "] }], checksum: 4000000000 }"},
      {"reply", wireMessage(1, 0, kOpReply, Parts().i32(8).i64(-9000000000).i32(1).i32(5).raw(d).raw(find).out),
       "{ OpReply flags: 8, cursorID: -9000000000, startingFrom: 1, numReturned: 5, documents: [" + a + ", " + f + "] }"},
      {"unknown", wireMessage(0x41424344, 0, 2222, Parts().text("xyz").out),
       std::string("{ OpUnknown opCode: 2222, wm: ") + std::string("\x13\0\0\0DCBA\0\0\0\0\xae\x08\0\0xyz", 19) + " }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto op = Decode(c.wm);
    ASSERT_TRUE(op) << op.error().text();
    EXPECT_EQ((*op)->String(), c.want);
  }
}

TEST(CodecString, MalformedDocumentRendersEmpty) {
  // Lengths agree but the element inside is cut short.
  Bytes bad = Parts().i32(12).byte(0x02).cstr("k").i32(50).byte(0).out;
  // The bad document is 4 + 1 + 2 + 4 + 1 = 12 bytes, as its length says, but its string claims 50
  // bytes with one left. It is put into the reply directly, without Decode, and has to render as
  // empty text, so the list looks the same as one without documents.
  OpReply reply;
  reply.Documents = {bad};
  EXPECT_EQ(reply.String(), "{ OpReply flags: 0, cursorID: 0, startingFrom: 0, numReturned: 0, documents: [] }");
}

}  // namespace
}  // namespace ombrix::sidecars::mongodb::codec
