/*
 * Checks the SCRAM client against the RFC examples, against an in-process ScramServer and against
 * tables of malformed messages with their exact error texts. A shared helper returns a client that
 * has already taken its client-first message, so a test can start at the server's reply. The other
 * tests cover what the exchange rests on: mechanism choice, the MongoDB password digest, base64
 * and UUID nonces. All messages are strings in memory, with no network involved.
 */
#include <gtest/gtest.h>

#include <set>

#include "sidecars/mongodb/wire/base64.h"
#include "sidecars/mongodb/wire/scram.h"
#include "sidecars/mongodb/wire/scram_crypto.h"
#include "sidecars/mongodb/wire/scram_server.h"

namespace ombrix::sidecars::mongodb::wire {
namespace {

// gtest's ASSERT macros need a function returning void, so this helper uses EXPECT. The result is
// dereferenced either way, so callers must pass a supported mechanism.
ScramClient started(std::string_view mechanism, std::string_view clientFirst) {
  auto c = newScramClient(mechanism);
  EXPECT_TRUE(c);
  EXPECT_TRUE(c->setFirstClientFirstMessage(clientFirst));
  return *c;
}

// RFC 5802 section 5: the plain algorithm, password "pencil" used as it is.
TEST(Scram, Rfc5802Sha1Example) {
  auto c = started("SCRAM-SHA-1", "n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL");
  EXPECT_EQ(c.clientFirstMessageBare, "n=user,r=fyko+d2lbbFgONRv9qkxdawL");
  ASSERT_TRUE(c.recvServerFirstMessage("r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096"));
  EXPECT_EQ(c.iterations, 4096);
  // Calls clientFinalMessage directly because the RFC uses the raw password.
  // clientFinalMessageDsCreds would put the MongoDB digest in its place for SHA-1 and give another
  // proof.
  EXPECT_EQ(c.clientFinalMessage("pencil"),
            "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=");
  EXPECT_TRUE(c.verifyServerFinalMessage("v=rmF9pqV8S7suAoZWja4dJRkFsKQ="));
  // The right signature without its padding: base64Decode refuses it, so verification returns
  // false before comparing.
  EXPECT_FALSE(c.verifyServerFinalMessage("v=rmF9pqV8S7suAoZWja4dJRkFsKQ"));
  // Valid base64 of the right length with different leading bytes, so this one reaches the
  // comparison itself.
  EXPECT_FALSE(c.verifyServerFinalMessage("v=AAAApqV8S7suAoZWja4dJRkFsKQ="));
}

// RFC 7677 section 3, from both sides.
TEST(Scram, Rfc7677Sha256Example) {
  const std::string serverFirst =
      "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
  const std::string clientFinal =
      "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
  auto c = started("SCRAM-SHA-256", "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
  ASSERT_TRUE(c.recvServerFirstMessage(serverFirst));
  // For SHA-256 the credentials variant passes the password through unchanged, so it must give the
  // RFC's own proof.
  EXPECT_EQ(c.clientFinalMessageDsCreds("user", "pencil"), clientFinal);

  auto salt = base64Decode("W22ZaJ0SNY7soEsUEjb6gQ==");
  ASSERT_TRUE(salt);
  // The last argument fixes the server's part of the nonce, which makes its messages repeatable:
  // the client's nonce followed by this part is the r= value in serverFirst.
  auto s = ScramServer::New("SCRAM-SHA-256", "user", "pencil", *salt, 4096, "%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0");
  ASSERT_TRUE(s);
  auto first = s->ServerFirstMessage("n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, serverFirst);
  // The server gets the same constant that the client had to produce, so both sides are held to
  // one text.
  auto final = s->ServerFinalMessage(clientFinal);
  ASSERT_TRUE(final) << final.error().text();
  EXPECT_EQ(*final, "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=");
}

// SCRAM-SHA-1 sign-ins depend on this exact text: clientFinalMessageDsCreds salts the hex digits
// themselves, so a change to uppercase or raw bytes would alter the proof.
TEST(Scram, MongoPasswordDigest) {
  // md5("user:mongo:pencil")
  EXPECT_EQ(MongoPasswordDigest("user", "pencil"), "1cc9ee4e878fae7b24b85b14fd09389d");
}

TEST(Scram, Sha1UsesMongoDigestOfUserAndPassword) {
  auto c = started("SCRAM-SHA-1", "n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL");
  ASSERT_TRUE(c.recvServerFirstMessage(
      "r=fyko+d2lbbFgONRv9qkxdawLHo+Vgk7qvUOKUwuWLIWg4l/9SraGMHEE,s=rQ9ZY3MntBeuP3E1TDVC4w==,i=10000"));
  std::string viaCreds = c.clientFinalMessageDsCreds("user", "pencil");
  // Repeats the derivation with the digest passed by hand, which shows that the credentials path
  // adds nothing else. Both calls store the same salted password and auth message, so the
  // verification below works after either.
  EXPECT_EQ(viaCreds, c.clientFinalMessage(MongoPasswordDigest("user", "pencil")));
  EXPECT_EQ(viaCreds, "c=biws,r=fyko+d2lbbFgONRv9qkxdawLHo+Vgk7qvUOKUwuWLIWg4l/9SraGMHEE,p=MC2T8BvbmWRckDw8oWl5IVghwCY=");
  EXPECT_TRUE(c.verifyServerFinalMessage("v=UMWeI25JD1yNYZRMpZ4VHvhZ9e0="));
}

// Runs the whole exchange for both mechanisms with right and wrong credentials. An unknown user is
// refused at the server-first step, a wrong password only once the proof arrives, so the loop
// looks for the expected error at two points.
TEST(Scram, ClientAgainstServer) {
  struct Case {
    std::string mechanism, clientUser, clientPassword;
    std::string error;  // empty: success
  };
  std::vector<Case> cases = {
      {"SCRAM-SHA-1", "ds_user", "s3cret!", ""},
      {"SCRAM-SHA-256", "ds_user", "s3cret!", ""},
      {"SCRAM-SHA-1", "ds_user", "wrong", "authentication failed"},
      {"SCRAM-SHA-256", "ds_user", "wrong", "authentication failed"},
      {"SCRAM-SHA-1", "other", "s3cret!", "unknown user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mechanism + " " + c.clientUser + " " + c.clientPassword);
    // The server's account is the same in each case, so cases differ only in the mechanism and in
    // what the client claims.
    auto server = ScramServer::New(c.mechanism, "ds_user", "s3cret!", "0123456789abcdef", 1000);
    ASSERT_TRUE(server);
    auto nonce = newUuidV4();
    ASSERT_TRUE(nonce);
    std::string clientFirst = "n,,n=" + c.clientUser + ",r=" + *nonce;
    // Client and server must be given the same client-first text, since both put its bare part
    // into the auth message.
    auto client = started(c.mechanism, clientFirst);
    auto serverFirst = server->ServerFirstMessage(clientFirst);
    if (!serverFirst) {
      // This also catches a refusal that comes too early: a case expecting success has an empty
      // error, and one expecting "authentication failed" has another text, so neither would match.
      EXPECT_EQ(serverFirst.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(client.recvServerFirstMessage(*serverFirst));
    // The user name enters the digest for SCRAM-SHA-1 and is ignored for SCRAM-SHA-256.
    auto serverFinal = server->ServerFinalMessage(client.clientFinalMessageDsCreds(c.clientUser, c.clientPassword));
    if (!c.error.empty()) {
      ASSERT_FALSE(serverFinal);
      EXPECT_EQ(serverFinal.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(serverFinal) << serverFinal.error().text();
    // The proof must work in both directions: the server accepted the client, and now the client
    // checks the server's signature.
    EXPECT_TRUE(client.verifyServerFinalMessage(*serverFinal));
  }
}

// One server object takes these messages in turn, so their order matters: the first must arrive
// before a client-first message, and the next group relies on the accepted "n,,n=u,r=x".
TEST(Scram, ServerRefusesTamperedFinalMessages) {
  auto server = ScramServer::New("SCRAM-SHA-1", "u", "p", "salt", 100, "SRV");
  ASSERT_TRUE(server);
  // Without a client-first message there is no nonce to check against, so even a well-formed final
  // message is refused.
  ASSERT_TRUE(server->ServerFinalMessage("c=biws,r=xSRV,p=AAAA") == fail("client-final-message before client-first-message"));
  ASSERT_TRUE(server->ServerFirstMessage("n,,n=u,r=x"));
  // The combined nonce is now "x" + "SRV" = "xSRV". The messages from here go wrong one at a time:
  // no proof, another nonce, another channel binding value, then the proof itself.
  EXPECT_EQ(server->ServerFinalMessage("c=biws,r=xSRV").error().text(), "invalid client-final-message");
  EXPECT_EQ(server->ServerFinalMessage("c=biws,r=ySRV,p=AAAA").error().text(), "invalid SCRAM nonce");
  EXPECT_EQ(server->ServerFinalMessage("c=eSws,r=xSRV,p=AAAA").error().text(), "invalid channel binding");
  // "AAAA" is valid base64 but holds only 3 bytes where a SHA-1 proof has 20, so it counts as a
  // wrong proof. The "!" below is not base64 at all and gets its own error.
  EXPECT_EQ(server->ServerFinalMessage("c=biws,r=xSRV,p=AAAA").error().text(), "authentication failed");
  EXPECT_EQ(server->ServerFinalMessage("c=biws,r=xSRV,p=!").error().text(),
            "invalid client proof: illegal base64 data at input byte 0");
  // These fail in the client-first message: a request for channel binding, an empty nonce and a
  // missing user name.
  EXPECT_FALSE(server->ServerFirstMessage("p=tls-unique,,n=u,r=x"));
  EXPECT_FALSE(server->ServerFirstMessage("n,,n=u,r="));
  EXPECT_FALSE(server->ServerFirstMessage("n,,r=x"));
}

TEST(Scram, Mechanisms) {
  auto sha1 = newScramClient("SCRAM-SHA-1");
  ASSERT_TRUE(sha1);
  EXPECT_EQ(sha1->keyLen, 20);
  auto sha256 = newScramClient("SCRAM-SHA-256");
  ASSERT_TRUE(sha256);
  EXPECT_EQ(sha256->keyLen, 32);
  // Names match exactly, case included. The last entry checks quoting: the inner quote and the
  // newline must appear escaped in the error text.
  for (auto [name, error] : std::vector<std::pair<std::string, std::string>>{
           {"PLAIN", R"(unsupported mechanism: "PLAIN")"},
           {"scram-sha-1", R"(unsupported mechanism: "scram-sha-1")"},
           {"", R"(unsupported mechanism: "")"},
           {"a\"b\n", R"(unsupported mechanism: "a\"b\n")"},
       }) {
    auto c = newScramClient(name);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().text(), error);
  }
}

TEST(Scram, FirstClientMessage) {
  struct Case {
    std::string message, bare, nonce, error;
  };
  // The parser splits at "r=" and then at ",,", and each must occur exactly once. A user "hr=x"
  // brings a second "r=", "n,n=ds" has no ",,", and "n,,a,,n=ds" has two. An empty user or a comma
  // inside the name passes, because the name itself is not parsed.
  std::vector<Case> cases = {
      {"n,,n=ds,r=abc", "n=ds,r=abc", "abc", ""},
      {"n,,n=,r=abc", "n=,r=abc", "abc", ""},
      {"n,,n=ab,c,r=x", "n=ab,c,r=x", "x", ""},
      {"n,,n=hr=x,r=abc", "", "", "invalid nonce"},
      {"n,,n=ds", "", "", "invalid nonce"},
      {"n,n=ds,r=abc", "", "", "invalid nonce"},
      {"n,,a,,n=ds,r=abc", "", "", "invalid nonce"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto client = newScramClient("SCRAM-SHA-1");
    ASSERT_TRUE(client);
    auto st = client->setFirstClientFirstMessage(c.message);
    if (!c.error.empty()) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(st);
    EXPECT_EQ(client->clientFirstMessageBare, c.bare);
    // The nonce matters beyond this call: recvServerFirstMessage later requires the server's nonce
    // to start with it.
    EXPECT_EQ(client->clientNonce, c.nonce);
  }
}

TEST(Scram, ServerFirstMessageErrors) {
  const std::string p = "invalid SCRAM server-first-message received from server: ";
  struct Case {
    std::string message, error;
  };
  // Entries follow the parser's order of checks: r=, s=, i=, the salt's base64, the count, and the
  // nonce last. The nonce entries therefore carry a valid salt and count. 10000001 is one above
  // the limit. The two accepted entries show that a plus sign and an empty salt are allowed.
  std::vector<Case> cases = {
      {"", p + "did not include r="},
      {"s=abc,r=nonce", p + "did not include r="},
      {"r=nonceSRV", p + "did not include s="},
      {"r=nonceSRV,x=abc,i=1", p + "did not include s="},
      {"r=nonceSRV,s", p + "did not include s="},
      {"r=nonceSRV,s=QSXCR+Q6sek8bf92", p + "did not include i="},
      {"r=nonceSRV,s=QSXCR+Q6sek8bf92,x=1", p + "did not include i="},
      {"r=nonceSRV,s=QSXCR+Q6sek8bf92,i", p + "did not include i="},
      {"r=nonceSRV,s=QS*CR+Q6sek8bf92,i=1", "invalid SCRAM salt received from server: illegal base64 data at input byte 2"},
      {"r=nonceSRV,s=QSXCR,i=1", "invalid SCRAM salt received from server: illegal base64 data at input byte 4"},
      {"r=nonceSRV,s=QSXCR+Q6sek8bf92,i=",
       R"(invalid SCRAM iteration count received from server: strconv.Atoi: parsing "": invalid syntax)"},
      {"r=nonceSRV,s=QSXCR+Q6sek8bf92,i=12a",
       R"(invalid SCRAM iteration count received from server: strconv.Atoi: parsing "12a": invalid syntax)"},
      {"r=nonceSRV,s=QSXCR+Q6sek8bf92,i=4096,e=x",
       R"(invalid SCRAM iteration count received from server: strconv.Atoi: parsing "4096,e=x": invalid syntax)"},
      {"r=nonceSRV,s=QSXCR+Q6sek8bf92,i=99999999999999999999",
       R"(invalid SCRAM iteration count received from server: strconv.Atoi: parsing "99999999999999999999": value out of range)"},
      {"r=nonceSRV,s=QSXCR+Q6sek8bf92,i=0",
       "invalid SCRAM iteration count received from server: iteration count must be positive"},
      {"r=nonceSRV,s=QSXCR+Q6sek8bf92,i=-5",
       "invalid SCRAM iteration count received from server: iteration count must be positive"},
      {"r=nonceSRV,s=QSXCR+Q6sek8bf92,i=10000001",
       "invalid SCRAM iteration count received from server: iteration count 10000001 exceeds the limit of 10000000"},
      {"r=otherSRV,s=QSXCR+Q6sek8bf92,i=1", "invalid SCRAM nonce: did not start with client nonce"},
      {"r=nonce,s=QSXCR+Q6sek8bf92,i=1", "invalid SCRAM nonce: did not include server nonce"},
      {"r=nonceSRV,s=QSXCR+Q6sek8bf92,i=+4096", ""},
      {"r=nonceSRV,s=,i=1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh client for each message, since a failed parse can leave fields set. Its nonce is
    // "nonce", so "nonceSRV" extends it, "otherSRV" does not start with it, and "nonce" alone adds
    // nothing.
    auto client = started("SCRAM-SHA-1", "n,,n=u,r=nonce");
    auto st = client.recvServerFirstMessage(c.message);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.error);
    }
  }
}

TEST(Scram, Base64) {
  // Lengths 0 to 6 cover full groups and both padded endings. The last string contains a NUL, so
  // its length is passed explicitly to keep all 3 bytes.
  for (const std::string& raw : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
    auto back = base64Decode(base64Encode(raw));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, raw);
  }
  EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64Encode("fooba"), "Zm9vYmE=");
  EXPECT_EQ(base64Encode("foob"), "Zm9vYg==");
  // Line breaks are skipped, both in the middle and at the end. value_or turns a decoding failure
  // into a plain mismatch.
  EXPECT_EQ(base64Decode("Zm9v\r\nYg==\n").value_or(""), "foob");
  // The offset is not always that of a wrong byte: "Zm9vYg" lacks its padding and reports 4, the
  // start of the unfinished group, while "Zm9vYg=" reports 7, the end of the input. In "Zg==Zg=="
  // it is 4, the first byte after complete padding.
  for (auto [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"Zm9vYg", "illegal base64 data at input byte 4"},
           {"Zm9vY", "illegal base64 data at input byte 4"},
           {"Zm9vYg=", "illegal base64 data at input byte 7"},
           {"Zg=a", "illegal base64 data at input byte 2"},
           {"Zg==Zg==", "illegal base64 data at input byte 4"},
           {"Z===", "illegal base64 data at input byte 1"},
           {"=", "illegal base64 data at input byte 0"},
           {"Zm9v!", "illegal base64 data at input byte 4"},
       }) {
    SCOPED_TRACE(text);
    auto r = base64Decode(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), error);
  }
}

TEST(Scram, UuidNonce) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto u = newUuidV4();
    ASSERT_TRUE(u);
    ASSERT_EQ(u->size(), 36u);
    EXPECT_EQ((*u)[8], '-');
    EXPECT_EQ((*u)[13], '-');
    // Byte 6 starts after 12 digits and 2 hyphens, at index 14, and its high half holds the
    // version.
    EXPECT_EQ((*u)[14], '4');
    EXPECT_EQ((*u)[18], '-');
    // Index 19 is the first digit of byte 8, whose top two bits are fixed, leaving four possible
    // digits.
    EXPECT_NE(std::string("89ab").find((*u)[19]), std::string::npos);
    EXPECT_EQ((*u)[23], '-');
    EXPECT_EQ(u->find_first_not_of("0123456789abcdef-"), std::string::npos);
    seen.insert(*u);
  }
  // A UUID of this kind has 122 random bits, so a repeat among 20 would point to broken
  // randomness, not chance.
  EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace ombrix::sidecars::mongodb::wire
