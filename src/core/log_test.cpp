#include "core/log.h"

#include <gtest/gtest.h>

#include "log_capture.h"

namespace ombrix::log {
namespace {

class LogTest : public ::testing::Test {
 protected:
  ombrix::testing::LogCapture cap{Level::Info};
};

TEST(LogLevel, TableIsExactAndCaseSensitive) {
  struct Case {
    const char* name;
    Level want;
  } cases[] = {{"debug", Level::Debug},  {"info", Level::Info},        {"warn", Level::Warn},
               {"error", Level::Error},  {"fatal", Level::Fatal},      {"panic", Level::Panic},
               {"disabled", Level::Disabled}, {"", Level::Info},       {"trace", Level::Info},
               {"warning", Level::Info}, {"DEBUG", Level::Info},       {"WARN", Level::Info},
               {" debug", Level::Info}};
  for (auto& c : cases) EXPECT_EQ(levelFromName(c.name), c.want) << c.name;
}

TEST_F(LogTest, RecordCarriesLevelErrorFieldsTimeAndMessage) {
  Error err("boom");
  error("Failed to do it", err, {{"app-mode", "x"}, {"count", 3}});
  ASSERT_EQ(cap.lines().size(), 1u);
  auto line = cap.lines()[0];
  ASSERT_TRUE(line.ends_with("\n"));
  auto j = nlohmann::ordered_json::parse(line);
  EXPECT_EQ(j["level"], "error");
  EXPECT_EQ(j["error"], "boom");
  EXPECT_EQ(j["app-mode"], "x");
  EXPECT_EQ(j["count"], 3);
  EXPECT_EQ(j["message"], "Failed to do it");
  // RFC 3339, whole seconds
  std::string t = j["time"];
  EXPECT_GE(t.size(), 20u);
  EXPECT_EQ(t[10], 'T');
  EXPECT_EQ(t.find('.'), std::string::npos);
}

TEST_F(LogTest, ThresholdFiltersAndDisabledSilencesEverything) {
  setLevel(Level::Warn);
  info("hidden");
  warn("shown");
  error("shown too");
  EXPECT_EQ(cap.lines().size(), 2u);
  setLevel(Level::Disabled);
  error("never");
  EXPECT_EQ(cap.lines().size(), 2u);
}

TEST_F(LogTest, InvalidUtf8NeverThrows) {
  info(std::string("bad \xff\xfe bytes"), {{"raw", std::string("\xc3")}});
  ASSERT_EQ(cap.lines().size(), 1u);
  EXPECT_TRUE(nlohmann::json::accept(cap.lines()[0]));
}

}  // namespace
}  // namespace ombrix::log
