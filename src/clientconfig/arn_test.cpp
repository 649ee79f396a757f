/*
 * Checks Parse with tables of accepted and rejected text, comparing each section or the exact
 * error message.
 */
#include "clientconfig/arn.h"

#include <gtest/gtest.h>

namespace ombrix::clientconfig::arn {
namespace {

// The colons in role/a:b:c come after the fifth and must stay in the resource; the iam case has an
// empty region, and arn::::: shows that five colons are enough even with nothing between them.
TEST(ArnTest, SplitsIntoSectionsKeepingColonsOfTheResource) {
  struct Case {
    std::string text, partition, service, region, account, resource;
  } cases[] = {
      {"arn:aws:ec2:eu-west-1:123456789012:instance/i-0abc", "aws", "ec2", "eu-west-1", "123456789012",
       "instance/i-0abc"},
      {"arn:aws:ecs:us-east-1:1:task/prod/0abc", "aws", "ecs", "us-east-1", "1", "task/prod/0abc"},
      {"arn:aws:iam::123:role/a:b:c", "aws", "iam", "", "123", "role/a:b:c"},
      {"arn:::::", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    auto a = Parse(c.text);
    ASSERT_TRUE(a) << c.text << ": " << a.error().text();
    EXPECT_EQ(a->Partition, c.partition) << c.text;
    EXPECT_EQ(a->Service, c.service) << c.text;
    EXPECT_EQ(a->Region, c.region) << c.text;
    EXPECT_EQ(a->AccountID, c.account) << c.text;
    EXPECT_EQ(a->Resource, c.resource) << c.text;
  }
}

// The prefix is checked first and with case, so ARN: fails there. arn:aws:ec2:eu-west-1:123 has
// four colons, one short of the five needed.
TEST(ArnTest, RejectsTextThatIsNoArn) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "arn: invalid prefix"},
      {"ARN:aws:ec2:r:a:x", "arn: invalid prefix"},
      {"host.example.com", "arn: invalid prefix"},
      {"arn:aws:ec2:eu-west-1:123", "arn: not enough sections"},
      {"arn:", "arn: not enough sections"},
  };
  for (const auto& c : cases) {
    auto a = Parse(c.text);
    ASSERT_FALSE(a) << c.text;
    EXPECT_EQ(a.error().text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace ombrix::clientconfig::arn
