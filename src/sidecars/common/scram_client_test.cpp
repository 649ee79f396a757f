/*
 * Checks the SCRAM client against complete exchanges with known results and against malformed
 * messages. The complete ones fix the nonce, salt and count, so the proof and the server signature
 * can be compared as literal text. The parsing cases are tables whose rows pair a message with its
 * expected error, where an empty error means acceptance. Error texts are compared whole, so
 * rewording one in the client fails here.
 */
#include "sidecars/common/scram_client.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <vector>

namespace ombrix::sidecars {
namespace {

// Gives a client that has already taken its first message, ready for the server's reply. It uses
// EXPECT because ASSERT returns without a value and does not compile in a function that must
// return one.
ScramClient started(std::string_view mechanism, std::string_view clientFirst,
                    ScramCountRules rules = ScramCountRules::MongoDB) {
  auto c = ScramClient::New(mechanism, rules);
  EXPECT_TRUE(c);
  EXPECT_TRUE(c->setFirstClientFirstMessage(clientFirst));
  // The move is required: ScramClient declares its move operations, which removes the implicit
  // copy.
  return std::move(*c);
}

// RFC 5802 section 5: the plain algorithm, password "pencil" used as it is.
TEST(ScramClient, Rfc5802Sha1Example) {
  auto c = started("SCRAM-SHA-1", "n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL");
  // The leading "n,," is gone, since only the bare part goes into the signed text.
  EXPECT_EQ(c.clientFirstMessageBare, "n=user,r=fyko+d2lbbFgONRv9qkxdawL");
  ASSERT_TRUE(c.recvServerFirstMessage("r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096"));
  EXPECT_EQ(c.iterations, 4096);
  EXPECT_EQ(c.clientFinalMessageDsCreds("pencil").value(),
            "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=");
  EXPECT_TRUE(c.verifyServerFinalMessage("v=rmF9pqV8S7suAoZWja4dJRkFsKQ="));
  // Without its final "=" the signature has 27 characters instead of 28, so the size check refuses
  // it. The next one has the right size and wrong first letters, so it reaches the byte
  // comparison.
  EXPECT_FALSE(c.verifyServerFinalMessage("v=rmF9pqV8S7suAoZWja4dJRkFsKQ"));
  EXPECT_FALSE(c.verifyServerFinalMessage("v=AAAApqV8S7suAoZWja4dJRkFsKQ="));
}

// RFC 7677, section 3.
TEST(ScramClient, Rfc7677Sha256Example) {
  auto made = ScramClient::New("SCRAM-SHA-256", ScramCountRules::PostgreSQL);
  ASSERT_TRUE(made);
  ScramClient& c = *made;
  // These two fields are what setFirstClientFirstMessage would have stored; setting them by hand
  // shows that the later steps need nothing else from the first message.
  c.clientNonce = "rOprNGfwEbeRWgbNEkqO";
  c.clientFirstMessageBare = "n=user,r=rOprNGfwEbeRWgbNEkqO";
  ASSERT_TRUE(c.recvServerFirstMessage(
                   "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096")
                  .has_value());
  EXPECT_EQ(c.iterations, 4096);
  auto final = c.clientFinalMessageDsCreds("pencil");
  ASSERT_TRUE(final.has_value());
  // The proof is 32 bytes here, 44 characters in base64, against 20 bytes and 28 characters for
  // SHA-1.
  EXPECT_EQ(*final,
            "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
  EXPECT_TRUE(c.verifyServerFinalMessage("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=").has_value());
  EXPECT_FALSE(c.verifyServerFinalMessage("v=AAAATRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=").has_value());
  // A message starting with "e=" is reported with the server's own words, before any signature is
  // looked at.
  EXPECT_EQ(c.verifyServerFinalMessage("e=invalid-proof").error().text(),
            "SCRAM authentication failed on the server: invalid-proof");
}

// MongoDB's SCRAM-SHA-1 salts its digest of user and password (md5 "user:mongo:pencil").
TEST(ScramClient, Sha1WithMongoDigestOfUserAndPassword) {
  auto c = started("SCRAM-SHA-1", "n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL");
  ASSERT_TRUE(c.recvServerFirstMessage(
      "r=fyko+d2lbbFgONRv9qkxdawLHo+Vgk7qvUOKUwuWLIWg4l/9SraGMHEE,s=rQ9ZY3MntBeuP3E1TDVC4w==,i=10000"));
  // The argument is the 32-digit digest, not "pencil": the client runs PBKDF2 over whatever text
  // it is handed, so the caller must do the MongoDB step first.
  EXPECT_EQ(c.clientFinalMessageDsCreds("1c33006ec1ffd90f9cadcbcc0e118200").value(),
            "c=biws,r=fyko+d2lbbFgONRv9qkxdawLHo+Vgk7qvUOKUwuWLIWg4l/9SraGMHEE,p=MC2T8BvbmWRckDw8oWl5IVghwCY=");
  EXPECT_TRUE(c.verifyServerFinalMessage("v=UMWeI25JD1yNYZRMpZ4VHvhZ9e0="));
}

TEST(ScramClient, Mechanisms) {
  auto sha1 = ScramClient::New("SCRAM-SHA-1", ScramCountRules::MongoDB);
  ASSERT_TRUE(sha1);
  // keyLen must equal the digest's size, since it sets how many bytes of salted password are
  // derived.
  EXPECT_EQ(sha1->hash.keyLen, 20);
  auto sha256 = ScramClient::New("SCRAM-SHA-256", ScramCountRules::PostgreSQL);
  ASSERT_TRUE(sha256);
  EXPECT_EQ(sha256->hash.keyLen, 32);
  EXPECT_EQ(sha256->mechanism, "SCRAM-SHA-256");
  // Names are matched exactly, so lower case is refused. The last row has a quote and a newline in
  // the name, and both must appear escaped in the error.
  for (auto [name, error] : std::vector<std::pair<std::string, std::string>>{
           {"PLAIN", R"(unsupported mechanism: "PLAIN")"},
           {"scram-sha-1", R"(unsupported mechanism: "scram-sha-1")"},
           {"", R"(unsupported mechanism: "")"},
           {"a\"b\n", R"(unsupported mechanism: "a\"b\n")"},
       }) {
    auto c = ScramClient::New(name, ScramCountRules::MongoDB);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().text(), error);
  }
}

TEST(ScramClient, FirstMessageHasARandomUuidNonce) {
  // A set drops repeats, so its final size of 20 shows that no two nonces were equal.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto nonce = newClientNonce();
    ASSERT_TRUE(nonce);
    // The fixed 4 and the [89ab] digit are the bits newClientNonce forces: a first digit whose top
    // two bits are 10 can only be 8, 9, a or b.
    EXPECT_TRUE(
        std::regex_match(*nonce, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << *nonce;
    seen.insert(*nonce);
  }
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(clientFirstMessage("", "abc"), "n,,n=,r=abc");
  EXPECT_EQ(clientFirstMessage("alice", "abc"), "n,,n=alice,r=abc");
}

TEST(ScramClient, FirstClientMessage) {
  struct Case {
    std::string message, bare, nonce, error;
  };
  // A comma in the user is accepted, because the header is split only at ",,". The user "hr=x" is
  // refused: its "r=" makes three parts where two are needed. "n,n=ds" has no ",," at all and
  // "n,,a,,n=ds" has two, so both fail the header check.
  std::vector<Case> cases = {
      {"n,,n=ds,r=abc", "n=ds,r=abc", "abc", ""},
      {"n,,n=,r=abc", "n=,r=abc", "abc", ""},
      {"n,,n=ab,c,r=x", "n=ab,c,r=x", "x", ""},
      {"n,,n=hr=x,r=abc", "", "", "invalid nonce"},
      {"n,,n=ds", "", "", "invalid nonce"},
      {"n,,n=,x", "", "", "invalid nonce"},
      {"n,,n=r=,r=x", "", "", "invalid nonce"},
      {"n,n=ds,r=abc", "", "", "invalid nonce"},
      {"n,,a,,n=ds,r=abc", "", "", "invalid nonce"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto client = ScramClient::New("SCRAM-SHA-1", ScramCountRules::MongoDB);
    ASSERT_TRUE(client);
    auto st = client->setFirstClientFirstMessage(c.message);
    // Rows with an error end here, so their bare and nonce columns are never compared.
    if (!c.error.empty()) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(st);
    EXPECT_EQ(client->clientFirstMessageBare, c.bare);
    EXPECT_EQ(client->clientNonce, c.nonce);
  }
}

// The same parse under both rules; the iteration count is read and worded as each data
// store's own client does.
TEST(ScramClient, ServerFirstMessageIsChecked) {
  const std::string p = "invalid SCRAM server-first-message received from server: ";
  // This decodes to "salt", which the accepted PostgreSQL row checks below.
  const std::string s = "s=c2FsdA==";
  struct Case {
    ScramCountRules rules;
    std::string message;
    std::string error;  // empty: accepted
  };
  const auto pg = ScramCountRules::PostgreSQL, mongo = ScramCountRules::MongoDB;
  // The client nonce is "nonce", so "nonceSRV" extends it, "zzzzzSRV" does not start with it and
  // "nonce" alone adds nothing. "+4096" is the row on which the two rules part: refused for
  // PostgreSQL, accepted for MongoDB. 10000001 is one above the limit, while the twenty nines
  // overflow long before the limit is looked at. The positions in the salt errors count from 0, so
  // the star in "c2F*dA==" is at byte 3. The last row shows that an empty salt passes the parser.
  std::vector<Case> cases = {
      {pg, "r=nonceSRV," + s + ",i=4096", ""},
      {pg, "x=nonceSRV," + s + ",i=4096", p + "did not include r="},
      {pg, "r=nonceSRV", p + "did not include s="},
      {pg, "r=nonceSRV,t=c2FsdA==,i=1", p + "did not include s="},
      {pg, "r=nonceSRV," + s, p + "did not include i="},
      {pg, "r=nonceSRV," + s + ",j=1", p + "did not include i="},
      {pg, "r=nonceSRV,s=c2F*dA==,i=1", "invalid SCRAM salt received from server: illegal base64 data at input byte 3"},
      {pg, "r=nonceSRV," + s + ",i=4096,x=ext",
       "invalid SCRAM iteration count received from server: parsing \"4096,x=ext\": invalid syntax"},
      {pg, "r=nonceSRV," + s + ",i=+4096",
       "invalid SCRAM iteration count received from server: parsing \"+4096\": invalid syntax"},
      {pg, "r=nonceSRV," + s + ",i=0", "invalid SCRAM iteration count received from server: 0 is not positive"},
      {pg, "r=nonceSRV," + s + ",i=-5", "invalid SCRAM iteration count received from server: -5 is not positive"},
      {pg, "r=zzzzzSRV," + s + ",i=4096", "invalid SCRAM nonce: did not start with client nonce"},
      {pg, "r=nonce," + s + ",i=4096", "invalid SCRAM nonce: did not include server nonce"},
      {mongo, "", p + "did not include r="},
      {mongo, "s=abc,r=nonce", p + "did not include r="},
      {mongo, "r=nonceSRV", p + "did not include s="},
      {mongo, "r=nonceSRV,x=abc,i=1", p + "did not include s="},
      {mongo, "r=nonceSRV,s", p + "did not include s="},
      {mongo, "r=nonceSRV,s=QSXCR+Q6sek8bf92", p + "did not include i="},
      {mongo, "r=nonceSRV,s=QSXCR+Q6sek8bf92,x=1", p + "did not include i="},
      {mongo, "r=nonceSRV,s=QSXCR+Q6sek8bf92,i", p + "did not include i="},
      {mongo, "r=nonceSRV,s=QS*CR+Q6sek8bf92,i=1",
       "invalid SCRAM salt received from server: illegal base64 data at input byte 2"},
      {mongo, "r=nonceSRV,s=QSXCR,i=1", "invalid SCRAM salt received from server: illegal base64 data at input byte 4"},
      {mongo, "r=nonceSRV,s=QSXCR+Q6sek8bf92,i=",
       R"(invalid SCRAM iteration count received from server: strconv.Atoi: parsing "": invalid syntax)"},
      {mongo, "r=nonceSRV,s=QSXCR+Q6sek8bf92,i=12a",
       R"(invalid SCRAM iteration count received from server: strconv.Atoi: parsing "12a": invalid syntax)"},
      {mongo, "r=nonceSRV,s=QSXCR+Q6sek8bf92,i=4096,e=x",
       R"(invalid SCRAM iteration count received from server: strconv.Atoi: parsing "4096,e=x": invalid syntax)"},
      {mongo, "r=nonceSRV,s=QSXCR+Q6sek8bf92,i=99999999999999999999",
       R"(invalid SCRAM iteration count received from server: strconv.Atoi: parsing "99999999999999999999": value out of range)"},
      {mongo, "r=nonceSRV,s=QSXCR+Q6sek8bf92,i=0",
       "invalid SCRAM iteration count received from server: iteration count must be positive"},
      {mongo, "r=nonceSRV,s=QSXCR+Q6sek8bf92,i=-5",
       "invalid SCRAM iteration count received from server: iteration count must be positive"},
      {mongo, "r=nonceSRV,s=QSXCR+Q6sek8bf92,i=10000001",
       "invalid SCRAM iteration count received from server: iteration count 10000001 exceeds the limit of 10000000"},
      {mongo, "r=otherSRV,s=QSXCR+Q6sek8bf92,i=1", "invalid SCRAM nonce: did not start with client nonce"},
      {mongo, "r=nonce,s=QSXCR+Q6sek8bf92,i=1", "invalid SCRAM nonce: did not include server nonce"},
      {mongo, "r=nonceSRV,s=QSXCR+Q6sek8bf92,i=+4096", ""},
      {mongo, "r=nonceSRV,s=,i=1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The parser does not use the hash, so the mechanism only needs to be one that New accepts;
    // the rules argument is what changes the outcome.
    auto client = started(c.rules == pg ? "SCRAM-SHA-256" : "SCRAM-SHA-1", "n,,n=,r=nonce", c.rules);
    auto st = client.recvServerFirstMessage(c.message);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().text();
      EXPECT_EQ(client.clientAndServerNonce, "nonceSRV");
      // The accepted MongoDB rows carry other salts, so this comparison holds for the PostgreSQL
      // row alone.
      if (c.rules == pg) {
        EXPECT_EQ(client.salt, "salt");
      }
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace ombrix::sidecars
