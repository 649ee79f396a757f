#include "sidecars/postgres/scram_client.h"

#include <gtest/gtest.h>

#include <regex>

namespace ombrix::sidecars::postgres {
namespace {

// RFC 7677, section 3.
constexpr const char* kRfcNonce = "rOprNGfwEbeRWgbNEkqO";
constexpr const char* kRfcServerFirst =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";

TEST(ScramClient, MatchesTheRfcExample) {
  ScramClient c;
  c.clientNonce = kRfcNonce;
  c.clientFirstMessageBare = std::string("n=user,r=") + kRfcNonce;
  ASSERT_TRUE(c.recvServerFirstMessage(kRfcServerFirst).has_value());
  EXPECT_EQ(c.iterations, 4096);
  auto final = c.clientFinalMessageDsCreds("pencil");
  ASSERT_TRUE(final.has_value());
  EXPECT_EQ(*final,
            "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
  EXPECT_TRUE(c.verifyServerFinalMessage("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=").has_value());
  EXPECT_FALSE(c.verifyServerFinalMessage("v=AAAATRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=").has_value());
  EXPECT_EQ(c.verifyServerFinalMessage("e=invalid-proof").error().text(),
            "SCRAM authentication failed on the server: invalid-proof");
}

TEST(ScramClient, FirstMessageHasNoUserAndARandomUuidNonce) {
  std::string nonce = newClientNonce();
  EXPECT_TRUE(std::regex_match(nonce, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << nonce;
  EXPECT_NE(nonce, newClientNonce());
  std::string first = clientFirstMessage(nonce);
  EXPECT_EQ(first, "n,,n=,r=" + nonce);
  ScramClient c;
  ASSERT_TRUE(c.setFirstClientFirstMessage(first).has_value());
  EXPECT_EQ(c.clientNonce, nonce);
  EXPECT_EQ(c.clientFirstMessageBare, "n=,r=" + nonce);
  EXPECT_EQ(c.serverAuthMechanisms, std::vector<std::string>{"SCRAM-SHA-256"});
  EXPECT_EQ(c.setFirstClientFirstMessage("n,,n=,x").error().text(), "invalid nonce");
  EXPECT_EQ(c.setFirstClientFirstMessage("n,,n=r=,r=x").error().text(), "invalid nonce");
}

TEST(ScramClient, ServerFirstMessageIsChecked) {
  const std::string s = "s=c2FsdA==";
  struct Case {
    std::string message;
    std::string error;  // empty: accepted
  } cases[] = {
      {"r=abcdef," + s + ",i=4096", ""},
      {"x=abcdef," + s + ",i=4096", "invalid SCRAM server-first-message received from server: did not include r="},
      {"r=abcdef", "invalid SCRAM server-first-message received from server: did not include s="},
      {"r=abcdef,t=c2FsdA==,i=1", "invalid SCRAM server-first-message received from server: did not include s="},
      {"r=abcdef," + s, "invalid SCRAM server-first-message received from server: did not include i="},
      {"r=abcdef," + s + ",j=1", "invalid SCRAM server-first-message received from server: did not include i="},
      {"r=abcdef,s=c2F*dA==,i=1", "invalid SCRAM salt received from server: illegal base64 data at input byte 3"},
      {"r=abcdef," + s + ",i=4096,x=ext",
       "invalid SCRAM iteration count received from server: parsing \"4096,x=ext\": invalid syntax"},
      {"r=abcdef," + s + ",i=0", "invalid SCRAM iteration count received from server: 0 is not positive"},
      {"r=abcdef," + s + ",i=-5", "invalid SCRAM iteration count received from server: -5 is not positive"},
      {"r=zzzdef," + s + ",i=4096", "invalid SCRAM nonce: did not start with client nonce"},
      {"r=abc," + s + ",i=4096", "invalid SCRAM nonce: did not include server nonce"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.message);
    ScramClient client;
    ASSERT_TRUE(client.setFirstClientFirstMessage("n,,n=,r=abc").has_value());
    auto st = client.recvServerFirstMessage(c.message);
    if (c.error.empty()) {
      ASSERT_TRUE(st.has_value()) << st.error().text();
      EXPECT_EQ(client.clientAndServerNonce, "abcdef");
      EXPECT_EQ(client.salt, "salt");
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().text(), c.error);
    }
  }
}

TEST(ScramClient, Base64DecodingIsStrict) {
  EXPECT_EQ(base64Decode("").value(), "");
  EXPECT_EQ(base64Decode("c2FsdA==").value(), "salt");
  EXPECT_EQ(base64Decode("c2FsdHk=").value(), "salty");
  EXPECT_EQ(base64Decode(base64Encode(std::string("\0\xff\x10", 3))).value(), std::string("\0\xff\x10", 3));
  EXPECT_FALSE(base64Decode("c2FsdA").has_value());
  EXPECT_FALSE(base64Decode("c2F=dA==").has_value());
  EXPECT_FALSE(base64Decode("c2FsdA==c2Fs").has_value());
  EXPECT_FALSE(base64Decode("c2Fs dA=").has_value());
}

}  // namespace
}  // namespace ombrix::sidecars::postgres
