/*
 * Checks the logger from level names and filtering through record layout to the holding of
 * hot-path records. Most tests log through the public functions and read the result back from the
 * fixture's capture, while the canonical JSON test calls format directly. Holding is state of the
 * calling thread, so the test that turns it on also ends it before returning.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"

namespace ombrix::log {
namespace {

class LogTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test gets its own capture; the exact
  // line counts below rely on that.
  ombrix::testing::LogCapture cap{Level::Info};
};

// Names match as whole strings: "warning", "WARN" and " debug" with its leading space all fall
// back to Info rather than to the nearest level.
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
  // The shortest form, in UTC, is 20 characters, as in 2026-03-04T05:06:07Z; a zone offset such as
  // +02:00 in place of the Z makes 25. The date takes the first ten, which puts the T at index 10.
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
  // With this threshold enabled() refuses every level, so the count stays at the two records
  // written before.
  setLevel(Level::Disabled);
  error("never");
  EXPECT_EQ(cap.lines().size(), 2u);
}

TEST_F(LogTest, InvalidUtf8NeverThrows) {
  // Both the message and a field carry broken UTF-8; "\xc3" is a lead byte with no continuation.
  // The logger replaces such bytes when it dumps the text, where the JSON library would by default
  // throw.
  info(std::string("bad \xff\xfe bytes"), {{"raw", std::string("\xc3")}});
  ASSERT_EQ(cap.lines().size(), 1u);
  EXPECT_TRUE(nlohmann::json::accept(cap.lines()[0]));
}

// Every record is the JSON text the library itself would write for it, keys in record order,
// whatever the message and fields hold.
TEST_F(LogTest, RecordsAreCanonicalJsonInRecordOrder) {
  using Json = nlohmann::ordered_json;
  Error err("disk \"full\"");
  struct Case {
    std::string message;
    const Error* error;
    Json fields;
    std::vector<std::string> keys;
  } cases[] = {
      {"plain", nullptr, Json::object(), {"level", "time", "message"}},
      {"with error", &err, {{"a", 1}}, {"level", "error", "a", "time", "message"}},
      {"quote \" back\\slash \t tab \x01", nullptr, {{"k\"ey", "v\nal"}}, {"level", "k\"ey", "time", "message"}},
      {"caf\xc3\xa9 and bad \xff", nullptr, {{"raw", "\xc3"}, {"ok", "na\xc3\xafve"}}, {"level", "raw", "ok", "time", "message"}},
      {"nested", nullptr, {{"msg", {{"Type", "DataRow"}, {"Length", 42}}}, {"list", {1, 2}}, {"n", nullptr}},
       {"level", "msg", "list", "n", "time", "message"}},
      // A field that reuses a record key replaces that value where it stands.
      {"shadowed", nullptr, {{"message", "from field"}, {"level", "x"}}, {"level", "message", "time"}},
  };
  // In the "shadowed" case the field puts "message" ahead of "time". The real message is assigned
  // last and overwrites the field's value without moving the key, while "level" keeps the field's
  // "x".
  for (auto& c : cases) {
    std::string line = format(Level::Info, c.message, c.error, c.fields);
    ASSERT_TRUE(line.ends_with("\n")) << line;
    Json j = Json::parse(line);
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, c.keys) << line;
    // Parsing and dumping again must give back the same bytes, which holds the hand-written fast
    // path to the library's own escaping and spacing.
    EXPECT_EQ(j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n", line);
  }
}

TEST_F(LogTest, MembersGivenAsTextReadAsFields) {
  writeMembers(Level::Info, "Received message from client", R"("msg":{"Type":"Query","Length":63})");
  info("Received message from client", {{"msg", {{"Type", "Query"}, {"Length", 63}}}});
  // Ready-made members pass the same threshold: Debug is below Info, so this record is dropped and
  // two lines remain.
  writeMembers(Level::Debug, "hidden", R"("a":1)");
  ASSERT_EQ(cap.lines().size(), 2u);
  EXPECT_EQ(cap.lines()[0], cap.lines()[1]);
}

// An event loop's hot-path records wait for writeHeld; any other record of the thread goes at
// once and takes what waits along, in order; the thread asks once per batch to be called back.
TEST_F(LogTest, AHoldingThreadWritesItsHotPathRecordsTogether) {
  int scheduled = 0;
  auto relayed = [](const char* n) { writeMembers(Level::Info, n, R"("msg":{"Type":"Query","Length":5})"); };
  holdOnThisThread([&] { ++scheduled; });
  relayed("one");
  relayed("two");
  // Only the record that finds the held text empty calls the scheduler; "two" joins a batch
  // already announced.
  EXPECT_EQ(scheduled, 1);
  EXPECT_TRUE(cap.lines().empty());
  writeHeld();
  ASSERT_EQ(cap.lines().size(), 2u);
  EXPECT_EQ(cap.find("two").size(), 1u);

  // Nothing is held at this point, so this record goes straight out and asks for no callback.
  info("not held");
  EXPECT_EQ(cap.lines().size(), 3u);
  relayed("three");
  EXPECT_EQ(scheduled, 2);
  // Info is below Warn, yet this record did not come through writeMembers, so it cannot be held:
  // it is appended behind "three" and both go out together.
  info("Quit");
  ASSERT_EQ(cap.lines().size(), 5u);
  EXPECT_EQ(cap.records()[3]["message"], "three");
  EXPECT_EQ(cap.records()[4]["message"], "Quit");

  relayed("last");
  // The callback refers to the local counter and is stored per thread, so it must be dropped
  // before this test returns.
  holdOnThisThread(nullptr);  // ending the hold writes what is kept
  EXPECT_EQ(cap.lines().size(), 6u);
  relayed("direct");
  EXPECT_EQ(cap.lines().size(), 7u);
  // "last" opened the third batch; "direct" came after holding had ended and was written at once,
  // so the count stays at 3.
  EXPECT_EQ(scheduled, 3);
}

}  // namespace
}  // namespace ombrix::log
