/*
 * Checks mergedEnvironment against the real process environment, with replaced, added and
 * untouched names.
 */
#include "core/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace ombrix::process {
namespace {

using ::testing::Contains;
using ::testing::Not;

TEST(ProcessEnvironment, ExtraEntriesOverrideAndLaterOnesWin) {
  ::setenv("OMBRIX_MERGE_A", "old", 1);
  ::setenv("OMBRIX_MERGE_AB", "kept", 1);
  // The result holds copies, so the variables can be unset before the checks.
  auto env = mergedEnvironment({"OMBRIX_MERGE_A=new", "OMBRIX_MERGE_B=1", "OMBRIX_MERGE_B=2"});
  ::unsetenv("OMBRIX_MERGE_A");
  ::unsetenv("OMBRIX_MERGE_AB");

  // A count of one shows that the override was neither lost nor added twice.
  EXPECT_EQ(std::count(env.begin(), env.end(), "OMBRIX_MERGE_A=new"), 1);
  EXPECT_THAT(env, Not(Contains("OMBRIX_MERGE_A=old")));
  EXPECT_THAT(env, Contains("OMBRIX_MERGE_AB=kept"));  // a longer name is another variable
  EXPECT_THAT(env, Contains("OMBRIX_MERGE_B=2"));
  EXPECT_THAT(env, Not(Contains("OMBRIX_MERGE_B=1")));
  EXPECT_THAT(env, Contains(std::string("PATH=") + std::getenv("PATH")));
}

}  // namespace
}  // namespace ombrix::process
