/*
 * Pins computeMD5Password to two fixed answers, so a change in input order, salt encoding or hex
 * case shows up here.
 */
#include "sidecars/postgres/md5_password.h"

#include <gtest/gtest.h>

namespace ombrix::sidecars::postgres {
namespace {

TEST(MD5Password, HashesPasswordThenUserThenSalt) {
  EXPECT_EQ(computeMD5Password("alice", "secret", {0xde, 0xad, 0xbe, 0xef}), "mdd57c440594d9c10abb4759088d749ef3f");
  EXPECT_EQ(computeMD5Password("alice@ext", "secret", {1, 2, 3, 4}), "md59c924423e88a43d27d0ed900490872d4");
}

}  // namespace
}  // namespace ombrix::sidecars::postgres
