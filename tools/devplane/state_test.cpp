/*
 * Checks how state documents, RFC 3339 times, durations and listen addresses are parsed, including
 * inputs that must be refused. State tests pass the fixed kNow, so relative expiries and default
 * times come out the same on every run. Refused state documents are listed in a table and compared
 * by a part of the message, and one test builds a small state directory to check how relative file
 * paths are found.
 */
#include "devplane/state.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "devplane/listen_address.h"
#include "devplane/time_text.h"

namespace ombrix::devplane {
namespace {

using namespace std::chrono_literals;

const TimePoint kNow = *parseRfc3339("2025-06-01T12:00:00Z");

// The expected values mirror example-state.yaml, so an edit to that file may need one here. List
// sizes are asserted before indexing, because a failed ASSERT ends the test before a missing
// element is touched.
TEST(DevplaneState, ExampleFileLoads) {
  auto st = loadStateFile(std::string(OMBRIX_DEVPLANE_SOURCE_DIR) + "/example-state.yaml", kNow);
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_EQ(st->users.size(), 2u);
  EXPECT_EQ(st->users[0].email, "alice@example.com");
  ASSERT_EQ(st->tokens.size(), 2u);
  // 720 hours are 30 days, so the token runs out at 2025-07-01T12:00:00Z.
  EXPECT_EQ(st->tokens[0].expiresAt, kNow + 720h);
  EXPECT_EQ(st->tokens[1].expiresAt, *parseRfc3339("2020-01-01T00:00:00Z"));
  ASSERT_EQ(st->apiKeys.size(), 1u);
  EXPECT_EQ(st->apiKeys[0].userId, "usr-alice");
  EXPECT_EQ(st->signInUser, "usr-alice");
  ASSERT_EQ(st->resources.size(), 4u);
  EXPECT_EQ(st->resources[1].id, "res-mysql1");
  EXPECT_EQ(st->resources[0].linkedConnectors.at(0).listenerPort, 6432);
  EXPECT_TRUE(st->resources[0].healthCheck.has_value());
  EXPECT_EQ(st->resources[3].containers.size(), 1u);
  EXPECT_EQ(st->s3Accesses.at(0).accountId, "123456789012");
  EXPECT_EQ(st->serverTlsConfig, "insecure-skip-verify");
  EXPECT_EQ(st->databaseCredentials.lifetime, 1h);
  EXPECT_EQ(st->mfaChallenges.at(0).status, MfaStatus::Started);
  EXPECT_EQ(st->policyDefault, std::vector<std::int32_t>{1});
  ASSERT_EQ(st->policyRules.size(), 2u);
  EXPECT_EQ(st->policyRules[1].results, (std::vector<std::int32_t>{6, 4}));
}

// An empty text gives a null root node, and the policy default of 1 has to survive it.
TEST(DevplaneState, EmptyDocumentIsEmptyState) {
  auto st = parseState("", ".", kNow);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->users.empty());
  EXPECT_EQ(st->policyDefault, std::vector<std::int32_t>{1});
}

TEST(DevplaneState, RefusesBadInput) {
  struct Case {
    const char* yaml;
    const char* error;
  } cases[] = {
      {"userz: []", "state: unknown key \"userz\""},
      {"users: [{id: a, emial: x}]", "users[0]: unknown key \"emial\""},
      {"users: [{email: x}]", "users[0].id: required"},
      {"users: [{id: a}, {id: a}]", "duplicate user \"a\""},
      {"users: [{id: a, tokens: [{token: t, expires_at: tomorrow}]}]", "invalid time \"tomorrow\""},
      {"users: [{id: a, tokens: [{token: t, expires_in: soon}]}]", "invalid duration \"soon\""},
      {"resources: [{technology: postgres}]", "resources[0].name: required"},
      {"resources: [{name: a, port: many}]", "resources[0].port: expected a whole number"},
      {"resources: [{name: a}, {name: a}]", "duplicate resource \"a\""},
      {"policies: {default: [PERMIT]}", "unknown policy type \"PERMIT\""},
      {"mfa_challenges: [{id: m, status: paused}]", "unknown MFA challenge status \"paused\""},
      {"sign_in: {user: nobody}", "sign_in.user: no user \"nobody\""},
      {"ssh_key_file: /nonexistent/key", "cannot read /nonexistent/key"},
      {"users: [", "invalid state"},
  };
  for (const auto& c : cases) {
    auto st = parseState(c.yaml, ".", kNow);
    ASSERT_FALSE(st) << c.yaml;
    EXPECT_TRUE(st.error().contains(c.error)) << c.yaml << " → " << st.error().text();
  }
}

TEST(DevplaneState, ReadsFilesRelativeToStateFile) {
  // An array and not a pointer to a literal: mkdtemp writes the chosen name over the X characters.
  char dir[] = "/tmp/devplane-state-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // These streams are temporaries that close at the end of their statement, so the contents are
  // written out before loadStateFile reads them.
  std::ofstream(std::string(dir) + "/key.pem") << "KEY";
  std::ofstream(std::string(dir) + "/ca.pem") << "CA";
  std::ofstream(std::string(dir) + "/state.yaml")
      << "ssh_key_file: key.pem\nconnector_tls_ca_bundle_file: ca.pem\n"
         "policies: {default: [BLOCK, 42]}\n";
  auto st = loadStateFile(std::string(dir) + "/state.yaml", kNow);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(st->sshKey, "KEY");
  EXPECT_EQ(st->connectorTlsCaBundle, "CA");
  // BLOCK is found after the POLICY_TYPE_ prefix is added and gives 2; 42 is no name and is kept
  // as a number.
  EXPECT_EQ(st->policyDefault, (std::vector<std::int32_t>{2, 42}));
  std::filesystem::remove_all(dir);
}

TEST(DevplaneTimeText, Rfc3339RoundTripsAndRejects) {
  // 23:59:59 at one and a half hours ahead of UTC is 22:29:59 UTC. Nine digits survive only when
  // Clock counts in nanoseconds.
  auto t = parseRfc3339("2024-02-29T23:59:59.123456789+01:30");
  ASSERT_TRUE(t);
  EXPECT_EQ(formatRfc3339(*t), "2024-02-29T22:29:59.123456789Z");
  EXPECT_EQ(formatRfc3339(*parseRfc3339("1970-01-01T00:00:00Z")), "1970-01-01T00:00:00Z");
  EXPECT_EQ(formatRfc3339(*parseRfc3339("2030-01-01T00:00:00.500Z")), "2030-01-01T00:00:00.5Z");
  // In turn: no time, no zone, month 13, and text after the zone.
  for (const char* bad : {"2024-02-29", "2024-02-29T23:59:59", "2024-13-01T00:00:00Z", "2024-02-29T23:59:59Zx"})
    EXPECT_FALSE(parseRfc3339(bad)) << bad;
}

TEST(DevplaneTimeText, Durations) {
  EXPECT_EQ(*parseDuration("90s"), 90s);
  EXPECT_EQ(*parseDuration("1h30m"), 5400s);
  EXPECT_EQ(*parseDuration("7d"), 7 * 86400s);
  EXPECT_EQ(*parseDuration("3600"), 3600s);
  for (const char* bad : {"", "h", "5x", "-5s", "1h30"}) EXPECT_FALSE(parseDuration(bad)) << bad;
}

TEST(DevplaneListenAddress, LoopbackOnly) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    int port;
  } cases[] = {
      {"127.0.0.1:8089", "127.0.0.1", 8089}, {"localhost:3000", "127.0.0.1", 3000}, {"[::1]:0", "::1", 0},
      {"127.0.0.2:1", "127.0.0.2", 1},       {"0.0.0.0:8089", nullptr, 0},          {"[::]:8089", nullptr, 0},
      {"10.0.0.1:8089", nullptr, 0},         {"example.com:80", nullptr, 0},        {"127.0.0.1", nullptr, 0},
      {"127.0.0.1:70000", nullptr, 0},       {":8089", nullptr, 0},
  };
  for (const auto& c : cases) {
    auto a = parseListenAddress(c.text);
    // Comparing a string with a null pointer is undefined, so refused cases must leave the loop
    // body here.
    if (!c.host) {
      EXPECT_FALSE(a) << c.text;
      continue;
    }
    ASSERT_TRUE(a) << c.text << ": " << a.error().text();
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
  }
}

}  // namespace
}  // namespace ombrix::devplane
