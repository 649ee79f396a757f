/*
 * Runs parseBucketNameFromArgs over a table of argument lists and compares the bucket it returns,
 * with "" for none.
 */
#include "cli/s3_bucket.h"

#include <gtest/gtest.h>

namespace ombrix::cli {
namespace {

TEST(ParseBucketNameFromArgs, FindsTheBucketByEachRule) {
  struct Case {
    std::vector<std::string> args;
    bool s3api;
    std::string bucket;
  } cases[] = {
      {{}, false, ""},
      {{"ls"}, false, ""},
      {{"ls", "s3://bucket-a"}, false, "bucket-a"},
      {{"ls", "s3://bucket-a/some/key.txt"}, false, "bucket-a"},
      // The URL wins over the local file that comes first.
      {{"cp", "local.txt", "s3://bucket-a/x"}, false, "bucket-a"},
      {{"cp", "one.txt", "two.txt"}, false, "one.txt"},
      {{"ls", "s3://"}, false, ""},
      {{"ls", "s3:///key"}, false, ""},
      {{"ls", "--recursive", "b"}, false, ""},
      {{"website", "b"}, false, ""},
      {{"presign", "b"}, false, "b"},
      {{"sync", "dir", "elsewhere"}, false, "dir"},
      {{"ls", "--bucket", "b"}, false, ""},
      {{"list-objects", "--bucket", "b"}, true, "b"},
      {{"list-objects", "--bucket=b"}, true, "b"},
      {{"list-objects", "--bucket="}, true, ""},
      {{"get-object", "--bucket"}, true, ""},
      {{"ls", "b"}, true, ""},
      {{"get-object", "--key", "s3://c/k", "--bucket", "b"}, true, "c"},
      {{"get-object", "--bucket", "first", "--bucket=second"}, true, "first"},
  };
  for (auto& c : cases) {
    // Joins the arguments so that a failed row can be recognised in the message.
    std::string shown;
    for (auto& a : c.args) shown += a + " ";
    EXPECT_EQ(parseBucketNameFromArgs(c.args, c.s3api), c.bucket) << shown << (c.s3api ? "(s3api)" : "(s3)");
  }
}

}  // namespace
}  // namespace ombrix::cli
