/*
 * Runs a table of environment, mode and terminal combinations through chooseAppMode, covering
 * unset variables, the dev override and its case sensitivity.
 */
#include "app_mode.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

TEST(AppMode, Choice) {
  struct Case {
    const char* env;
    const char* mode;
    bool terminal;
    const char* want;
  } cases[] = {
      {nullptr, nullptr, true, "cli"},
      {nullptr, nullptr, false, "agent"},
      {nullptr, "cli", false, "agent"},  // the mode variable only ever selects native messaging
      {nullptr, "agent", true, "cli"},
      {nullptr, "native-messaging", true, "native-messaging"},
      {"prod", "native-messaging", false, "native-messaging"},
      {"dev", nullptr, true, ""},
      {"dev", "agent", true, "agent"},
      {"dev", "anything", false, "anything"},
      {"Dev", "anything", false, "agent"},
  };
  // The result is a std::string, so the comparison is by content; null inputs print as "-" because
  // a null char pointer must not be streamed.
  for (auto& c : cases)
    EXPECT_EQ(chooseAppMode(c.env, c.mode, c.terminal), c.want)
        << (c.env ? c.env : "-") << "/" << (c.mode ? c.mode : "-") << "/" << c.terminal;
}

}  // namespace
}  // namespace ombrix
