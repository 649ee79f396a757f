/*
 * Tests the login steps without a network: helpers build small BSON documents, encode them as wire
 * messages and decode them again, so each step gets a message shaped as the codec delivers it.
 * Replies that must be accepted are built from the nonce held in saslClient, which means a start
 * has to run before them. One test plays the whole exchange against an in-process ScramServer, so
 * the proof is judged by a peer and not by a fixed string. The last test covers the BSON lookups
 * that the others rely on.
 */
#include "sidecars/mongodb/connector_login.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/base64.h"
#include "scram/scram_server.h"
#include "sidecars/mongodb/codec/decode.h"
#include "sidecars/mongodb/codec/document.h"
#include "sidecars/mongodb/codec/op_msg.h"
#include "sidecars/mongodb/codec/op_query.h"
#include "sidecars/mongodb/codec/op_reply.h"
#include "sidecars/mongodb/codec/password_digest.h"
#include "mongodb/test_messages.h"

namespace ombrix::sidecars::mongodb {
namespace {

using codec::testing::docBytes;

// Top-level keys and BSON types of a document, in order.
std::vector<std::pair<std::string, bson_type_t>> fields(ByteView doc) {
  std::vector<std::pair<std::string, bson_type_t>> out;
  bson_t view;
  bson_iter_t it;
  // An unreadable document yields an empty list, so comparing it with a list of expected fields
  // fails the test instead of reading bad memory.
  if (!codec::viewDocument(doc, &view) || !bson_iter_init(&it, &view)) return out;
  while (bson_iter_next(&it)) out.emplace_back(bson_iter_key(&it), bson_iter_type(&it));
  return out;
}

// Op comes from the decoder and not from the struct the helper filled in, so the dynamic casts in
// the steps see the type the decoder chose.
codec::Message decoded(Bytes wm) {
  auto op = codec::Decode(wm);
  EXPECT_TRUE(op) << op.error().text();
  return codec::Message(std::move(wm), std::move(*op));
}

codec::Message queryMessage(Bytes query, std::int32_t reqID = 42) {
  codec::OpQuery q;
  // The id is set to a known value so that a test can check that rewriting the query keeps it: the
  // client matches the reply to its request by this number.
  q.reqID = reqID;
  q.fullCollectionName = "admin.$cmd";
  q.numberToReturn = -1;
  q.Query = std::move(query);
  return decoded(q.Encode());
}

// Puts the body in a single-document section, the one kind of section the parse steps look into.
codec::Message msgMessage(Bytes body) {
  codec::OpMsg m;
  m.reqID = 7;
  m.Sections.push_back(std::make_unique<codec::OpMsgSectionSingle>(std::move(body)));
  return decoded(m.Encode());
}

codec::Message replyMessage(std::vector<Bytes> docs) {
  codec::OpReply r;
  r.responseTo = 42;
  // The count is taken before docs is moved from on the next line; afterwards its size could no
  // longer be relied on.
  r.numReturned = static_cast<std::int32_t>(docs.size());
  r.Documents = std::move(docs);
  return decoded(r.Encode());
}

// The cast to a reference throws std::bad_cast for another operation, so a wrong type fails the
// test at this point.
const codec::OpQuery& asQuery(const codec::Message& m) { return dynamic_cast<const codec::OpQuery&>(*m.Op); }

class LoginSteps : public ::testing::Test {
 protected:
  // The defaults give "alice" in the expected strings below, such as "admin.alice" and
  // "n=alice,r=...".
  static ConnectorLogin make(std::string user = "alice", std::string password = "s3cret") {
    return ConnectorLogin(std::move(user), std::move(password));
  }
  // A server-first-message that extends the proxy's nonce.
  static Bytes speculativeReply(const ConnectorLogin& p, std::int32_t conversationId) {
    // Needs p.saslClient, so createSaslStartDocument must have run on p. The suffix "SRV" stands
    // for the server's part: a nonce equal to the client's own would be refused.
    std::string first = "r=" + p.saslClient->clientNonce + "SRV,s=" + base64Encode("salt") + ",i=4096";
    return docBytes(BCON_NEW("ok", BCON_DOUBLE(1), "speculativeAuthenticate", "{", "conversationId",
                             BCON_INT32(conversationId), "done", BCON_BOOL(false), "payload",
                             BCON_BIN(BSON_SUBTYPE_BINARY, reinterpret_cast<const uint8_t*>(first.data()),
                                      static_cast<uint32_t>(first.size())),
                             "}"));
  }
};

TEST_F(LoginSteps, SmartRoutingRewritesOnlyTheApplicationName) {
  struct Case {
    const char* name;
    Bytes query;
    std::optional<std::string> wantName;  // nullopt: document unchanged
  };
  std::vector<Case> cases;
  cases.push_back({"string name", docBytes(BCON_NEW("isMaster", BCON_INT32(1), "client", "{", "application", "{",
                                                    "name", BCON_UTF8("mongosh 2.1"), "}", "}")),
                   "ombrix_resource_name=mongo1"});
  // The type of the old value does not matter: the int32 5 is replaced by a string as well.
  cases.push_back({"name of another type",
                   docBytes(BCON_NEW("isMaster", BCON_INT32(1), "client", "{", "application", "{", "name",
                                     BCON_INT32(5), "}", "}")),
                   "ombrix_resource_name=mongo1"});
  cases.push_back({"no application", docBytes(BCON_NEW("isMaster", BCON_INT32(1), "client", "{", "driver", "{",
                                                       "name", BCON_UTF8("nodejs"), "}", "}")),
                   std::nullopt});
  // The path ends at a string where a document is needed, so nothing is replaced and no error is
  // raised.
  cases.push_back({"client not a document", docBytes(BCON_NEW("isMaster", BCON_INT32(1), "client", BCON_UTF8("x"))),
                   std::nullopt});
  cases.push_back({"application without name",
                   docBytes(BCON_NEW("isMaster", BCON_INT32(1), "client", "{", "application", "{", "other",
                                     BCON_UTF8("y"), "}", "}")),
                   std::nullopt});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = make();
    auto out = p.addSmartRoutingToMsg(queryMessage(c.query), "mongo1");
    ASSERT_TRUE(out) << out.error().text();
    const auto& q = asQuery(*out);
    EXPECT_EQ(q.reqID, 42);
    // Compares the wire bytes with a fresh encoding of the operation, which catches a query
    // changed without updating Wm.
    EXPECT_EQ(out->Wm, q.Encode());
    if (!c.wantName) {
      EXPECT_EQ(q.Query, c.query);
      continue;
    }
    EXPECT_EQ(lookupString(q.Query, "client.application.name"), c.wantName);
    // fields looks at the top level alone, so this shows that the client's keys keep their order
    // and types; the line above checks the nested name.
    EXPECT_EQ(fields(q.Query), fields(c.query));
  }
}

TEST_F(LoginSteps, ChangesOnlyOpQuery) {
  auto p = make();
  auto hello = msgMessage(docBytes(BCON_NEW("hello", BCON_INT32(1), "client", "{", "application", "{", "name",
                                            BCON_UTF8("app"), "}", "}", "$db", BCON_UTF8("admin"))));
  // A copy, because hello is moved into the first step and its bytes are needed for the comparison
  // at the end.
  Bytes original = hello.Wm;
  auto routed = p.addSmartRoutingToMsg(std::move(hello), "mongo1");
  ASSERT_TRUE(routed);
  // The output of one step is the input of the next, the same chain the proxy runs when smart
  // routing is on.
  auto withSasl = p.addSaslStartToMsg(std::move(*routed));
  ASSERT_TRUE(withSasl);
  EXPECT_EQ(withSasl->Wm, original);
  // No start was added, so no conversation may exist; otherwise a payload in the answer would be
  // matched against a nonce that was never sent.
  EXPECT_FALSE(p.saslClient.has_value());
}

TEST_F(LoginSteps, MalformedQueryDocumentIsRefused) {
  // The length word fits, but the element type 0x7f does not exist.
  Bytes bad = {12, 0, 0, 0, 0x7f, 'a', 0, 1, 0, 0, 0, 0};
  auto p = make();
  // The decoder lets this document through, so the refusal comes from the document check in each
  // step. Just the prefix is compared, as the rest is the checker's own wording.
  auto routed = p.addSmartRoutingToMsg(queryMessage(bad), "mongo1");
  ASSERT_FALSE(routed);
  EXPECT_TRUE(routed.error().text().starts_with("error unmarshalling query: ")) << routed.error().text();
  auto withSasl = p.addSaslStartToMsg(queryMessage(bad));
  ASSERT_FALSE(withSasl);
  EXPECT_TRUE(withSasl.error().text().starts_with("error unmarshalling query: ")) << withSasl.error().text();
}

TEST_F(LoginSteps, SaslStartIsAppendedAfterTheClientsFields) {
  auto p = make();
  Bytes query = docBytes(BCON_NEW("isMaster", BCON_INT32(1), "helloOk", BCON_BOOL(true)));
  auto out = p.addSaslStartToMsg(queryMessage(query));
  ASSERT_TRUE(out) << out.error().text();
  const Bytes& q = asQuery(*out).Query;
  using F = std::vector<std::pair<std::string, bson_type_t>>;
  // The order is part of the check: "isMaster" has to stay first, with the two login fields at the
  // end.
  EXPECT_EQ(fields(q), (F{{"isMaster", BSON_TYPE_INT32},
                          {"helloOk", BSON_TYPE_BOOL},
                          {"saslSupportedMechs", BSON_TYPE_UTF8},
                          {"speculativeAuthenticate", BSON_TYPE_DOCUMENT}}));
  EXPECT_EQ(lookupString(q, "saslSupportedMechs"), "admin.alice");

  bson_t view;
  bson_iter_t it, child;
  ASSERT_TRUE(codec::viewDocument(q, &view));
  ASSERT_TRUE(bson_iter_init_find(&it, &view, "speculativeAuthenticate"));
  uint32_t len = 0;
  const uint8_t* data = nullptr;
  bson_iter_document(&it, &len, &data);
  // data points into q, so the nested document is copied into its own buffer, which the lookups
  // below can treat as a whole document.
  Bytes start(data, data + len);
  EXPECT_EQ(fields(start), (F{{"saslStart", BSON_TYPE_INT32},
                              {"mechanism", BSON_TYPE_UTF8},
                              {"payload", BSON_TYPE_BINARY},
                              {"autoAuthorize", BSON_TYPE_INT32},
                              {"options", BSON_TYPE_DOCUMENT},
                              {"$db", BSON_TYPE_UTF8}}));
  EXPECT_EQ(lookupInt32(start, "saslStart"), 1);
  EXPECT_EQ(lookupString(start, "mechanism"), "SCRAM-SHA-1");
  EXPECT_EQ(lookupInt32(start, "autoAuthorize"), 1);
  EXPECT_EQ(lookupBool(start, "options.skipEmptyExchange"), true);
  EXPECT_EQ(lookupString(start, "$db"), "admin");
  bson_t startView;
  ASSERT_TRUE(codec::viewDocument(start, &startView));
  ASSERT_TRUE(bson_iter_init_find(&child, &startView, "payload"));
  bson_subtype_t subtype;
  // Read through the iterator because lookupBinary hands back the bytes without their subtype.
  // Reusing len and data is fine, since start already holds its own copy.
  bson_iter_binary(&child, &subtype, &len, &data);
  EXPECT_EQ(subtype, BSON_SUBTYPE_BINARY);

  ASSERT_TRUE(p.saslClient.has_value());
  const std::string& nonce = p.saslClient->clientNonce;
  EXPECT_EQ(nonce.size(), 36u);
  // The payload is the full client-first-message, with "n,," in front.
  EXPECT_EQ(lookupBinary(start, "payload"), "n,,n=alice,r=" + nonce);
  // The bare form lacks the "n,," prefix; SCRAM computes the proof over this form, so both ends
  // must hold the same text.
  EXPECT_EQ(p.saslClient->clientFirstMessageBare, "n=alice,r=" + nonce);
  // 20 bytes is the length of a SHA-1 digest.
  EXPECT_EQ(p.saslClient->hash.keyLen, 20);
}

// The name puts a second "r=" into the first message, "n,,n=bob r=x,r=<nonce>", and the start must
// fail instead of choosing one of them.
TEST_F(LoginSteps, UserNameWithNonceMarkerCannotStart) {
  auto p = make("bob r=x");
  auto doc = p.createSaslStartDocument();
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().text(), "error in setFirstClientFirstMessage: invalid nonce");
  auto out = p.addSaslStartToMsg(queryMessage(docBytes(BCON_NEW("isMaster", BCON_INT32(1)))));
  ASSERT_FALSE(out);
  // The text equals that of the direct call above: addSaslStartToMsg passes the error on without a
  // prefix of its own.
  EXPECT_EQ(out.error().text(), "error in setFirstClientFirstMessage: invalid nonce");
}

TEST_F(LoginSteps, ParseSaslStartResponse) {
  // All cases share this p, because the good replies must extend the nonce of its one started
  // conversation.
  auto p = make();
  ASSERT_TRUE(p.createSaslStartDocument());
  const std::string nonce = p.saslClient->clientNonce;
// BCON takes a binary value as several arguments.
#define bin(s) \
  BCON_BIN(BSON_SUBTYPE_BINARY, reinterpret_cast<const uint8_t*>((s).data()), static_cast<uint32_t>((s).size()))
  const std::string good = "r=" + nonce + "SRV,s=" + base64Encode("salt") + ",i=4096";
  // The client's nonce is present but not at the start, which must not be enough.
  const std::string wrongNonce = "r=other" + nonce + ",s=c2FsdA==,i=4096";
  // The nonce comes back with nothing added, so the server has contributed no part of its own.
  const std::string sameNonce = "r=" + nonce + ",s=c2FsdA==,i=4096";
  struct Case {
    const char* name;
    codec::Message msg;
    std::int32_t wantId;
    bool wantExplicit;
    std::string wantError;
  };
  std::vector<Case> cases;
  cases.push_back({"speculative payload", replyMessage({speculativeReply(p, 7)}), 7, false, ""});
  // The first document has neither payload nor mechanism list, so the search has to go on; the id
  // 9 comes from the second.
  cases.push_back({"payload in the second document",
                   replyMessage({docBytes(BCON_NEW("ok", BCON_DOUBLE(1))), speculativeReply(p, 9)}), 9, false, ""});
  // The wanted name is second in the array, so the whole list must be searched. No conversation
  // was started, hence the default id -1.
  cases.push_back({"mechanisms listed",
                   replyMessage({docBytes(BCON_NEW("saslSupportedMechs", "[", BCON_UTF8("SCRAM-SHA-256"),
                                                   BCON_UTF8("SCRAM-SHA-1"), "]"))}),
                   -1, true, ""});
  // From here on, cases with an error text carry a wantId of 0 that is not compared.
  cases.push_back({"only SCRAM-SHA-256",
                   replyMessage({docBytes(BCON_NEW("saslSupportedMechs", "[", BCON_UTF8("SCRAM-SHA-256"), "]"))}),
                   0, false, "no payload found in the response"});
  cases.push_back({"empty reply", replyMessage({}), 0, false, "no payload found in the response"});
  cases.push_back({"malformed server-first",
                   replyMessage({docBytes(BCON_NEW("speculativeAuthenticate", "{", "payload",
                                                   bin(std::string("s=c2FsdA==,i=4096")), "}"))}),
                   0, false, "invalid SCRAM server-first-message received from server: did not include r="});
  cases.push_back({"foreign nonce",
                   replyMessage({docBytes(BCON_NEW("speculativeAuthenticate", "{", "payload", bin(wrongNonce), "}"))}),
                   0, false, "invalid SCRAM nonce: did not start with client nonce"});
  cases.push_back({"no server nonce",
                   replyMessage({docBytes(BCON_NEW("speculativeAuthenticate", "{", "payload", bin(sameNonce), "}"))}),
                   0, false, "invalid SCRAM nonce: did not include server nonce"});
  // The same fields as in the speculative answer, but at the top level of an OP_MSG body.
  cases.push_back({"explicit start answer",
                   msgMessage(docBytes(BCON_NEW("conversationId", BCON_INT32(3), "done", BCON_BOOL(false), "payload",
                                                bin(good), "ok", BCON_DOUBLE(1)))),
                   3, false, ""});
  cases.push_back({"explicit start refused",
                   msgMessage(docBytes(BCON_NEW("ok", BCON_DOUBLE(0), "errmsg", BCON_UTF8("Authentication failed.")))),
                   0, false, "no payload found in the response"});
  // The same kind of list asks for an explicit start in an OP_REPLY; in an OP_MSG it is not looked
  // at, so the step ends with an error and cannot ask for a start again.
  cases.push_back({"OP_MSG lists mechanisms only",
                   msgMessage(docBytes(BCON_NEW("saslSupportedMechs", "[", BCON_UTF8("SCRAM-SHA-1"), "]"))), 0, false,
                   "no payload found in the response"});
  cases.push_back({"any other operation", queryMessage(docBytes(BCON_NEW("ok", BCON_DOUBLE(1)))), 0, false,
                   "no payload found in the response"});
#undef bin
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = p.parseSaslStartResponse(c.msg);
    // An empty wantError marks a case that must succeed; the others end after the text comparison.
    if (!c.wantError.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.wantError);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->conversationId, c.wantId);
    EXPECT_EQ(r->explicitStartNeeded, c.wantExplicit);
  }
}

TEST_F(LoginSteps, PayloadWithoutStartedConversationIsRefused) {
  auto p = make();
  // A second login supplies a nonce for a well-formed reply, so the refusal can come only from p
  // having no conversation.
  auto first = make();
  ASSERT_TRUE(first.createSaslStartDocument());
  auto r = p.parseSaslStartResponse(replyMessage({speculativeReply(first, 1)}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unexpected SCRAM payload: no authentication was started");
}

TEST_F(LoginSteps, ParseSaslContinueResponse) {
  struct Case {
    const char* name;
    codec::Message msg;
    bool ok;
  };
  std::vector<Case> cases;
  cases.push_back({"done", msgMessage(docBytes(BCON_NEW("conversationId", BCON_INT32(1), "done", BCON_BOOL(true),
                                                        "ok", BCON_DOUBLE(1)))),
                   true});
  cases.push_back({"not done", msgMessage(docBytes(BCON_NEW("done", BCON_BOOL(false), "ok", BCON_DOUBLE(1)))), false});
  // An int32 1 is not a BSON boolean, so it does not count as done.
  cases.push_back({"done as a number", msgMessage(docBytes(BCON_NEW("done", BCON_INT32(1)))), false});
  cases.push_back({"failure", msgMessage(docBytes(BCON_NEW("ok", BCON_DOUBLE(0), "code", BCON_INT32(18)))), false});
  // Even with done set to true an OP_REPLY is refused, because the continue step reads OP_MSG
  // bodies.
  cases.push_back({"OP_REPLY", replyMessage({docBytes(BCON_NEW("done", BCON_BOOL(true)))}), false});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object that has started nothing is enough: this step reads the message and no state.
    auto p = make();
    auto st = p.parseSaslContinueResponse(c.msg);
    EXPECT_EQ(st.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(st.error().text(), "authenticating failed");
    }
  }
}

// The continue document proves the password the way a SCRAM-SHA-1 server checks it.
TEST_F(LoginSteps, ContinueDocumentCarriesAValidProof) {
  auto p = make("alice", "s3cret");
  // The start document is used by itself here, without a surrounding query, as in an explicit
  // start.
  auto start = p.createSaslStartDocument();
  ASSERT_TRUE(start);
  // For SCRAM-SHA-1 MongoDB salts a digest of user and password instead of the password, so the
  // server gets the digest while p holds the plain text.
  auto server =
      ScramServer::New("SCRAM-SHA-1", "alice", codec::MongoPasswordDigest("alice", "s3cret"), "0123456789abcdef", 10000);
  ASSERT_TRUE(server);
  auto serverFirst = server->ServerFirstMessage(*lookupBinary(*start, "payload"));
  ASSERT_TRUE(serverFirst) << serverFirst.error().text();
  // Without this call the client has neither salt, iteration count nor combined nonce to compute a
  // proof from.
  ASSERT_TRUE(p.saslClient->recvServerFirstMessage(*serverFirst));

  Bytes doc = p.CreateSaslContinueDocument(5);
  using F = std::vector<std::pair<std::string, bson_type_t>>;
  EXPECT_EQ(fields(doc), (F{{"saslContinue", BSON_TYPE_INT32},
                            {"conversationId", BSON_TYPE_INT32},
                            {"payload", BSON_TYPE_BINARY},
                            {"$db", BSON_TYPE_UTF8}}));
  EXPECT_EQ(lookupInt32(doc, "saslContinue"), 1);
  // The id passed in is copied into the document; it plays no part in the proof.
  EXPECT_EQ(lookupInt32(doc, "conversationId"), 5);
  EXPECT_EQ(lookupString(doc, "$db"), "admin");
  auto clientFinal = lookupBinary(doc, "payload");
  ASSERT_TRUE(clientFinal);
  // "biws" is the base64 form of "n,,", the header that opened the first message; SCRAM repeats it
  // here so that the server can compare the two.
  EXPECT_TRUE(clientFinal->starts_with("c=biws,r=" + p.saslClient->clientAndServerNonce + ",p="));
  auto serverFinal = server->ServerFinalMessage(*clientFinal);
  ASSERT_TRUE(serverFinal) << serverFinal.error().text();
  // The other direction: the server's signature shows the client that the server knows the same
  // key.
  EXPECT_TRUE(p.saslClient->verifyServerFinalMessage(*serverFinal));

  // The same exchange with another password is refused by the server.
  auto q = make("alice", "wrong");
  auto start2 = q.createSaslStartDocument();
  ASSERT_TRUE(start2);
  auto server2 =
      ScramServer::New("SCRAM-SHA-1", "alice", codec::MongoPasswordDigest("alice", "s3cret"), "0123456789abcdef", 10000);
  auto first2 = server2->ServerFirstMessage(*lookupBinary(*start2, "payload"));
  ASSERT_TRUE(first2);
  // Still succeeds, because nothing in the server's first message depends on the client's
  // password; the mismatch shows up with the proof.
  ASSERT_TRUE(q.saslClient->recvServerFirstMessage(*first2));
  // The id -1 has no effect, since the server is given the payload alone.
  auto final2 = server2->ServerFinalMessage(*lookupBinary(q.CreateSaslContinueDocument(-1), "payload"));
  ASSERT_FALSE(final2);
  EXPECT_EQ(final2.error().text(), "authentication failed");
}

TEST_F(LoginSteps, CreateMsgWrapsOneBodySection) {
  auto p = make();
  Bytes doc = docBytes(BCON_NEW("ping", BCON_INT32(1), "$db", BCON_UTF8("admin")));
  auto m = p.createMsg(doc);
  ASSERT_TRUE(m);
  // Decodes Wm instead of looking at m->Op, so the checks below apply to the bytes that would be
  // sent.
  auto again = codec::Decode(m->Wm);
  ASSERT_TRUE(again);
  const auto& op = dynamic_cast<const codec::OpMsg&>(**again);
  EXPECT_EQ(op.reqID, 0);
  EXPECT_EQ(op.responseTo, 0);
  EXPECT_EQ(op.flags, 0u);
  ASSERT_EQ(op.Sections.size(), 1u);
  EXPECT_EQ(dynamic_cast<const codec::OpMsgSectionSingle&>(*op.Sections[0]).Msg, doc);
  // The MongoDB header starts with length, request id and response id of four bytes each, so the
  // operation code lies at offset 3 * 4 = 12.
  EXPECT_EQ(codec::loadInt32(m->Wm.data() + 12), codec::kOpMsg);
}

TEST(BsonDoc, LookupsAreTypedAndCaseSensitive) {
  Bytes doc = docBytes(BCON_NEW("a", "{", "b", BCON_INT32(3), "s", BCON_UTF8("x"), "}", "Flag", BCON_BOOL(true)));
  EXPECT_EQ(lookupInt32(doc, "a.b"), 3);
  // The path exists but holds an int32: a value of another type reads as missing and is not
  // converted.
  EXPECT_EQ(lookupString(doc, "a.b"), std::nullopt);
  EXPECT_EQ(lookupString(doc, "a.s"), "x");
  EXPECT_EQ(lookupBool(doc, "Flag"), true);
  EXPECT_EQ(lookupBool(doc, "flag"), std::nullopt);
  EXPECT_EQ(lookupInt32(doc, "A.b"), std::nullopt);
  // Three bytes cannot even hold the four-byte length word; the lookup must report nothing found.
  EXPECT_EQ(lookupInt32(Bytes{1, 2, 3}, "a"), std::nullopt);
}

}  // namespace
}  // namespace ombrix::sidecars::mongodb
