#include "device/signer.h"

#include <gtest/gtest.h>

#include "device/test_support.h"

namespace ombrix::device {
namespace {

using namespace testing;

TEST(DeviceSigner, SignaturesVerifyForEveryCurveAndLabel) {
  const std::string message = "eyJoYXJkd2FyZSI6e319";
  for (const char* curve : {"P-224", "P-256", "P-384", "P-521"}) {
    Key key = newECKey(curve);
    ASSERT_TRUE(key) << curve;
    std::string sec1 = sec1Pem(key.get());
    std::string pkcs8 = pkcs8Pem(key.get());
    ASSERT_NE(sec1.find("BEGIN EC PRIVATE KEY"), std::string::npos);
    ASSERT_NE(pkcs8.find("BEGIN PRIVATE KEY"), std::string::npos);
    for (const std::string& pem : {sec1, pkcs8, relabel(sec1, "EC PRIVATE KEY", "DEVICE KEY"),
                                   "leading text\n" + pkcs8 + sec1Pem(newECKey("P-256").get())}) {
      auto sig = signWithPemKey(pem, message);
      ASSERT_TRUE(sig) << curve << ": " << sig.error().text();
      EXPECT_TRUE(verifies(key.get(), message, *sig)) << curve << "\n" << pem;
      EXPECT_FALSE(verifies(key.get(), message + "x", *sig)) << curve;
    }
  }
}

TEST(DeviceSigner, FreshNonceEachTime) {
  Key key = newECKey("P-256");
  std::string pem = sec1Pem(key.get());
  auto a = signWithPemKey(pem, "same text");
  auto b = signWithPemKey(pem, "same text");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(verifies(key.get(), "same text", *a));
  EXPECT_TRUE(verifies(key.get(), "same text", *b));
}

TEST(DeviceSigner, BadKeys) {
  Key k1 = newECKey("secp256k1");
  ASSERT_TRUE(k1);
  Key rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
  ASSERT_TRUE(rsa);
  struct Case {
    std::string name, pem, error;
  } cases[] = {
      {"no block", "not a key at all", kNoPemBlock},
      {"empty", "", kNoPemBlock},
      {"unterminated", "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE\n", kNoPemBlock},
      {"garbage body", "-----BEGIN EC PRIVATE KEY-----\nAAECAwQF\n-----END EC PRIVATE KEY-----\n",
       "failed to parse EC private key"},
      {"rsa", pkcs8Pem(rsa.get()), "failed to parse EC private key"},
      {"other curve", sec1Pem(k1.get()), "failed to parse EC private key: unknown elliptic curve"},
  };
  for (const auto& c : cases) {
    auto sig = signWithPemKey(c.pem, "m");
    ASSERT_FALSE(sig) << c.name;
    EXPECT_EQ(sig.error().text(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace ombrix::device
