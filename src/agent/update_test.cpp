/*
 * Feeds the version check with queued HTTP answers and compares its state after each round, then
 * checks the telemetry id against an HMAC computed from a temporary machine id file. No test here
 * needs a network.
 */
#include "agent/update.h"

#include <gtest/gtest.h>

#include <deque>

#include "agent/telemetry.h"

namespace ombrix::agent {
namespace {

// Gives out the queued answers in order and records each request. Queue one answer before every
// call: front() on an empty deque is undefined behaviour.
class ScriptedHttp : public api::HttpTransport {
 public:
  std::deque<Result<api::HttpResponse>> answers;
  std::vector<api::HttpRequest> seen;
  Result<api::HttpResponse> RoundTrip(const api::HttpRequest& r) override {
    seen.push_back(r);
    // Copied before the pop, which destroys the element.
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  void answer(long status, std::string body) { answers.push_back(api::HttpResponse{status, {}, std::move(body)}); }
};

// The steps share one Update, so each row builds on those before it: the 404 row still expects
// "0.5.5" because the first row stored it.
TEST(Update, FlagFollowsAnyDifferenceAndNeverClears) {
  auto http = std::make_shared<ScriptedHttp>();
  Update u("0.5.5", versionFileUrl("http://127.0.0.1:9/"), http);
  struct Step {
    long status;
    const char* body;
    bool flag;
    const char* latest;
  } steps[] = {
      {200, "0.5.5\n", false, "0.5.5"},
      {404, "", false, "0.5.5"},        // failure changes nothing
      {200, "  \n", false, "0.5.5"},    // empty file too
      {200, "v0.5.5", true, "v0.5.5"},  // a plain text comparison
      {200, "0.5.5", true, "0.5.5"},    // once set, stays set
      {200, "0.4.0", true, "0.4.0"},
  };
  for (auto& s : steps) {
    http->answer(s.status, s.body);
    u.checkOnce();
    EXPECT_EQ(u.IsNewVersionAvailable(), s.flag) << s.body;
    EXPECT_EQ(u.GetLatestVersion(), s.latest) << s.body;
  }
  EXPECT_EQ(http->seen.front().method, "GET");
  EXPECT_EQ(http->seen.front().url, "http://127.0.0.1:9/desktop-app/VERSION");
}

TEST(Update, ErrorsCarryTheirTexts) {
  auto http = std::make_shared<ScriptedHttp>();
  Update u("0.5.5", "http://127.0.0.1:9/desktop-app/VERSION", http);
  // Calls the fetch directly because checkOnce returns nothing and only logs the error.
  http->answer(503, "x");
  EXPECT_EQ(u.getLatestVersionFromAPI().error().text(), "HTTP request failed with status code: 503");
  http->answer(200, "\n");
  EXPECT_EQ(u.getLatestVersionFromAPI().error().text(), "version string is empty");
  // A transport error must come through with its text unchanged.
  http->answers.push_back(fail("connection refused"));
  EXPECT_EQ(u.getLatestVersionFromAPI().error().text(), "connection refused");
}

TEST(Telemetry, UniqueIdIsHmacOfTheNameKeyedWithTheMachineId) {
  // RFC 4231 test case 2 for the primitive.
  EXPECT_EQ(hmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  char path[] = "/tmp/ombrix-machine-id-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The newline is written too, while the expected key below is "abc123" alone, so reading the id
  // has to strip it.
  ASSERT_EQ(write(fd, "abc123\n", 7), 7);
  close(fd);
  auto t = Telemetry::New("0.5.5", path);
  EXPECT_EQ(t.uniqueID(), hmacSha256Hex("abc123", "ombrix"));
  EXPECT_EQ(t.version(), "0.5.5");
  unlink(path);
  // An unreadable id file yields an empty id, not a failure.
  EXPECT_EQ(Telemetry::New("0.5.5", "/nonexistent/machine-id").uniqueID(), "");
}

}  // namespace
}  // namespace ombrix::agent
