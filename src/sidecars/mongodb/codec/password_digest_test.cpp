/*
 * Pins the digest to a fixed expected value and checks that the mechanism name decides between
 * digest and plain password.
 */
#include "sidecars/mongodb/codec/password_digest.h"

#include <gtest/gtest.h>

namespace ombrix::sidecars::mongodb::codec {
namespace {

TEST(PasswordDigest, Sha1SaltsTheDigestSha256ThePassword) {
  // md5("user:mongo:pencil")
  EXPECT_EQ(MongoPasswordDigest("user", "pencil"), "1cc9ee4e878fae7b24b85b14fd09389d");
  EXPECT_EQ(scramPasswordText("SCRAM-SHA-1", "user", "pencil"), "1cc9ee4e878fae7b24b85b14fd09389d");
  // The user name plays no part in this result.
  EXPECT_EQ(scramPasswordText("SCRAM-SHA-256", "user", "pencil"), "pencil");
}

}  // namespace
}  // namespace ombrix::sidecars::mongodb::codec
