/*
 * Exercises the SCRAM server with a published exchange, with full conversations against the
 * project's own client, and with damaged or unsupported input. The expected error texts are
 * compared literally, so rewording a message in the server breaks these tests.
 */
#include "scram/scram_server.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/base64.h"
#include "sidecars/common/scram_client.h"

namespace ombrix::sidecars {
namespace {

// RFC 7677 section 3, the server's side.
TEST(ScramServer, Rfc7677Sha256Example) {
  auto salt = base64Decode("W22ZaJ0SNY7soEsUEjb6gQ==");
  ASSERT_TRUE(salt);
  // The server nonce is passed in because a random one could not reproduce the published messages.
  auto s = ScramServer::New("SCRAM-SHA-256", "user", "pencil", *salt, 4096, "%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0");
  ASSERT_TRUE(s);
  auto first = s->ServerFirstMessage("n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096");
  auto final = s->ServerFinalMessage(
      "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
  ASSERT_TRUE(final) << final.error().text();
  EXPECT_EQ(*final, "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=");
}

TEST(ScramServer, AgainstTheClient) {
  struct Case {
    std::string mechanism, clientUser, clientPassword;
    // One field serves both turns: an unknown user is refused at the first message, a wrong
    // password only when the proof is checked.
    std::string error;  // empty: success
  };
  std::vector<Case> cases = {
      {"SCRAM-SHA-1", "ds_user", "s3cret!", ""},
      {"SCRAM-SHA-256", "ds_user", "s3cret!", ""},
      {"SCRAM-SHA-256", "", "s3cret!", "unknown user"},
      {"SCRAM-SHA-1", "ds_user", "wrong", "authentication failed"},
      {"SCRAM-SHA-256", "ds_user", "wrong", "authentication failed"},
      {"SCRAM-SHA-1", "other", "s3cret!", "unknown user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mechanism + " " + c.clientUser + " " + c.clientPassword);
    // The server's account is the same in each case, so the client's values alone decide the
    // outcome.
    auto server = ScramServer::New(c.mechanism, "ds_user", "s3cret!", "0123456789abcdef", 1000);
    ASSERT_TRUE(server);
    auto nonce = newClientNonce();
    ASSERT_TRUE(nonce);
    std::string clientFirst = clientFirstMessage(c.clientUser, *nonce);
    auto client = ScramClient::New(c.mechanism, ScramCountRules::MongoDB);
    ASSERT_TRUE(client);
    // The client needs its own first message again later, as part of the text that both sides
    // sign.
    ASSERT_TRUE(client->setFirstClientFirstMessage(clientFirst));
    auto serverFirst = server->ServerFirstMessage(clientFirst);
    if (!serverFirst) {
      // A case meant to succeed has an empty expected error, so a refusal here fails the
      // comparison.
      EXPECT_EQ(serverFirst.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(client->recvServerFirstMessage(*serverFirst));
    auto serverFinal = server->ServerFinalMessage(client->clientFinalMessageDsCreds(c.clientPassword).value());
    if (!c.error.empty()) {
      ASSERT_FALSE(serverFinal);
      EXPECT_EQ(serverFinal.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(serverFinal) << serverFinal.error().text();
    // Checks the other direction: the server's signature has to convince the client too.
    EXPECT_TRUE(client->verifyServerFinalMessage(*serverFinal));
  }
}

TEST(ScramServer, RefusesTamperedFinalMessages) {
  auto server = ScramServer::New("SCRAM-SHA-1", "u", "p", "salt", 100, "SRV");
  ASSERT_TRUE(server);
  // No first message has been taken yet, so even a well-formed final one is refused.
  ASSERT_TRUE(server->ServerFinalMessage("c=biws,r=xSRV,p=AAAA") ==
              fail("client-final-message before client-first-message"));
  // Client nonce "x" and server nonce "SRV" join to "xSRV". A refused final message leaves the
  // recorded state alone, so one server can serve all the attempts below.
  ASSERT_TRUE(server->ServerFirstMessage("n,,n=u,r=x"));
  // Each message differs from the expected form in one place; this one lacks the proof.
  EXPECT_EQ(server->ServerFinalMessage("c=biws,r=xSRV").error().text(), "invalid client-final-message");
  EXPECT_EQ(server->ServerFinalMessage("c=biws,r=ySRV,p=AAAA").error().text(), "invalid SCRAM nonce");
  // "eSws" is base64 for "y,,", while the first message began with "n,,".
  EXPECT_EQ(server->ServerFinalMessage("c=eSws,r=xSRV,p=AAAA").error().text(), "invalid channel binding");
  // "AAAA" decodes to three bytes, far short of a 20-byte SHA-1 proof.
  EXPECT_EQ(server->ServerFinalMessage("c=biws,r=xSRV,p=AAAA").error().text(), "authentication failed");
  EXPECT_EQ(server->ServerFinalMessage("c=biws,r=xSRV,p=!").error().text(),
            "invalid client proof: illegal base64 data at input byte 0");
  // These three fail while parsing: a channel-binding flag the server does not take, an empty
  // nonce, and a missing user name.
  EXPECT_FALSE(server->ServerFirstMessage("p=tls-unique,,n=u,r=x"));
  EXPECT_FALSE(server->ServerFirstMessage("n,,n=u,r="));
  EXPECT_FALSE(server->ServerFirstMessage("n,,r=x"));
  // New checks its arguments before deriving keys, the mechanism ahead of the iteration count.
  EXPECT_EQ(ScramServer::New("PLAIN", "u", "p", "salt", 100).error().text(), R"(unsupported mechanism: "PLAIN")");
  EXPECT_EQ(ScramServer::New("SCRAM-SHA-1", "u", "p", "salt", 0).error().text(), "iteration count must be positive");
}

}  // namespace
}  // namespace ombrix::sidecars
