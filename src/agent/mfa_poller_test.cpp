/*
 * Runs the poller against an in-process control-plane server and checks what it sends and logs. A
 * single test moves through signed out, signed in, repeated, expired and server-down states,
 * passing made-up times to round so that no real waiting is needed.
 */
#include "agent/mfa_poller.h"

#include <gtest/gtest.h>

#include "agent/auth_session_store.h"
#include "auth/keys.h"
#include "core/log.h"
#include "devplane/server.h"
#include "log_capture.h"
#include "temp_home.h"

namespace ombrix::agent {
namespace {

using namespace std::chrono_literals;

TEST(MfaPoller, ReportsEachChallengeOnceAnHour) {
  testing::TempHome home;
  home.apply();
  auto plane = devplane::Server::Start({}, {});
  ASSERT_TRUE(plane);
  auto loaded = (*plane)->loadStateYaml(R"(
users: [{id: u1, email: a@b.c}]
mfa_challenges:
  - {id: ch1, user: u1, status: started, user_message: "approve?"}
)");
  ASSERT_TRUE(loaded) << loaded.error().text();
  auto auth = std::make_shared<auth::Auth>("ombrix-test", true);
  Settings s = settings();
  s.apiUrl = (*plane)->baseUrl();
  auto store = std::make_shared<AuthSessionStore>(auth);
  api::ControlPlaneClient client = api::newClient(store, "", s);
  MfaPoller poller(client, *store);
  testing::LogCapture cap;

  auto t0 = MfaPoller::Clock::now();
  // The token store is still empty, so this round ends before it lists challenges.
  EXPECT_EQ(poller.round(t0), MfaPoller::kRoundWait);
  EXPECT_NE(cap.text().find("user not logged in -- pollMFAChallenges"), std::string::npos);

  // The poller reads the same auth object through the store adapter, so the next round sees this
  // token.
  ASSERT_TRUE(auth->SetSecret(auth::keys::Token, (*plane)->issueToken("u1")));
  ASSERT_TRUE(auth->SetSecret(auth::keys::TokenExpiresAt, "2999-01-01T00:00:00Z"));
  // A challenge that stays listed (its report did not stick) is handled once.
  auto keepPending = [&] {
    (*plane)->update([](devplane::State& st) { st.mfaChallenges[0].status = devplane::MfaStatus::Started; });
  };
  poller.round(t0);
  keepPending();
  poller.round(t0 + 5s);
  auto reports = (*plane)->requestsTo("MFAService/UpdateMFAChallengeToFailed");
  // Two rounds five seconds apart give one report, because the second finds ch1 in the processed
  // map.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].decodedJson.find("Touch ID is only supported on macOS - current OS: linux"),
            std::string::npos);
  EXPECT_NE(cap.text().find("\"challenge_id\":\"ch1\""), std::string::npos);

  keepPending();
  poller.round(t0 + 1h + 1s);  // forgotten after an hour, then handled again
  EXPECT_NE(cap.text().find("Cleaned up old processed challenge from memory"), std::string::npos);
  // The request count is cumulative: one report from the first handling and one after the entry
  // expired.
  EXPECT_EQ((*plane)->requestsTo("MFAService/UpdateMFAChallengeToFailed").size(), 2u);

  (*plane)->Stop();
  // The token is still stored, so the round gets as far as the list call, which fails against the
  // stopped server and selects the shorter wait.
  EXPECT_EQ(poller.round(t0 + 2h), MfaPoller::kListFailureWait);
}

}  // namespace
}  // namespace ombrix::agent
