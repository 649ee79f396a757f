/*
 * Tests ControlPlaneClient::Login with scripted answers and a simulated clock, so five minutes of
 * polling take no real time. LoginRig wires a fake auth transport, browser opener, session store
 * and output stream into one client. Each test supplies the answer for every poll attempt, runs
 * Login once and then reads what the rig recorded: attempts, sleeps, opened addresses, output and
 * store writes.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "api/client.h"
#include "api/fake_session_store.h"
#include "api/fake_transport.h"
#include "core/request_timeout.h"
#include "log_capture.h"

namespace ombrix::api {
namespace {

using testing::FakeSessionStore;
using testing::FakeTransport;
using namespace std::chrono_literals;

// The address is recorded before the simulated failure, so a broken opener still shows what it was
// asked to open.
struct RecordingOpener : BrowserOpener {
  Status Open(const std::string& url) override {
    urls.push_back(url);
    if (broken) return fail("xdg-open: No such file or directory");
    return {};
  }
  std::vector<std::string> urls;
  bool broken = false;
};

// Sign-in against scripted answers, on a clock that moves only when the flow sleeps.
struct LoginRig {
  explicit LoginRig(std::function<Result<HttpResponse>(int attempt)> poll, std::string webUrl = "https://web.test") {
    // The handler and the clock lambdas capture this, so a rig has to stay where it was built and
    // must not be copied or moved.
    auth = std::make_shared<FakeTransport>([this, poll](const HttpRequest& r) -> Result<HttpResponse> {
      // Login set its deadline as an earlier now plus RequestTimeout, so a correct call can never
      // lie beyond the limit computed here; only a missing or longer deadline is counted.
      if (!r.ctx.deadline || *r.ctx.deadline > Context::Clock::now() + RequestTimeout()) ++unbounded;
      if (r.url.ends_with(".AuthService/StartAuth")) {
        if (startFails) return HttpResponse{503, {}, "nope"};
        v1::StartAuthResponse s;
        s.set_session_id("sess-9");
        // The characters "+/=" would change if Login escaped the token, so the address checks
        // below show that it goes in as issued.
        s.set_token("tok+/=");
        return FakeTransport::proto(s);
      }
      // Incremented before the call, so the script sees 1 for the first poll.
      return poll(++attempts);
    });
    ClientConfig cfg;
    cfg.apiUrl = "http://127.0.0.1:9";
    cfg.webUrl = std::move(webUrl);
    cfg.authTransport = auth;
    cfg.login.opener = opener;
    cfg.login.out = &out;
    // Time moves only through sleep below, which makes the number of polls before the limit exact.
    cfg.login.now = [this] { return epoch + elapsed; };
    cfg.login.sleep = [this](std::chrono::steady_clock::duration d) {
      sleeps.push_back(d);
      elapsed += d;
    };
    // The main transport is a separate fake; the sign-in calls are expected on authTransport,
    // where the rig counts them.
    client = std::make_unique<ControlPlaneClient>(std::make_shared<FakeTransport>(), false, store, cfg);
  }

  std::shared_ptr<FakeTransport> auth;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<FakeSessionStore> store = std::make_shared<FakeSessionStore>();
  std::ostringstream out;
  std::chrono::steady_clock::time_point epoch{};
  std::chrono::steady_clock::duration elapsed{};
  std::vector<std::chrono::steady_clock::duration> sleeps;
  std::unique_ptr<ControlPlaneClient> client;
  bool startFails = false;
  int attempts = 0;
  int unbounded = 0;  // calls without the limit of every other control-plane call
};

Result<HttpResponse> answer(const std::string& status) {
  v1::ContinueAuthResponse r;
  r.set_status(status);
  if (status == "success") {
    r.set_token("signed-in-token");
    // This is 2024-06-15 10:00:00 UTC, which the store must receive as the text
    // "2024-06-15T10:00:00Z".
    r.mutable_expires_at()->set_seconds(1718445600);
    auto* u = r.mutable_user();
    u->set_id("u1");
    u->set_email("a@b.c");
    u->set_first_name("Ada");
    u->set_last_name("L");
  }
  return FakeTransport::proto(r);
}

TEST(ApiLogin, PendingThenSuccessStoresTheSession) {
  // Attempts 1 to 3 are pending and the fourth succeeds.
  LoginRig rig([](int attempt) { return answer(attempt < 4 ? "pending" : "success"); });
  EXPECT_TRUE(rig.client->Login());
  EXPECT_EQ(rig.attempts, 4);
  EXPECT_EQ(rig.opener->urls, std::vector<std::string>{"https://web.test/auth/cli?desktop_app_token=tok+/="});
  EXPECT_EQ(rig.out.str(), "Waiting...\nYou are now logged in\n");
  // Login sleeps one second after every answered poll, even the successful one, so four attempts
  // give four sleeps.
  EXPECT_EQ(rig.sleeps, std::vector<std::chrono::steady_clock::duration>(4, 1s));
  // Pins the order of the writes as well: the token, then its expiry, then the user.
  EXPECT_EQ(rig.store->writes, (std::vector<std::string>{"token", "token.expires_at", "user"}));
  EXPECT_EQ(rig.store->secrets["token"], "signed-in-token");
  EXPECT_EQ(rig.store->secrets["token.expires_at"], "2024-06-15T10:00:00Z");
  EXPECT_EQ(rig.store->user, (ipc::User{"u1", "", "Ada", "L", "a@b.c"}));
  // A control plane that accepts and then says nothing cannot hold the tray's sign-in.
  EXPECT_EQ(rig.unbounded, 0);
}

TEST(ApiLogin, GivesUpAfterFiveMinutes) {
  struct Case {
    const char* name;
    std::function<Result<HttpResponse>(int)> poll;
    int attempts;
    std::chrono::seconds wait;
  };
  // The counts follow from the 300 second limit: answered polls wait 1 s, which gives 300
  // attempts, and failed ones wait 5 s, which gives 60. A status such as "denied" does not end the
  // flow early; anything but "success" is polled again.
  std::vector<Case> cases = {
      {"pending", [](int) { return answer("pending"); }, 300, 1s},
      {"other status", [](int) { return answer("denied"); }, 300, 1s},
      {"failing", [](int) -> Result<HttpResponse> { return HttpResponse{503, {}, ""}; }, 60, 5s},
      {"unreachable", [](int) -> Result<HttpResponse> { return fail("Post \"x\": connection refused"); }, 60, 5s},
  };
  for (const auto& c : cases) {
    ombrix::testing::LogCapture quiet;
    LoginRig rig(c.poll);
    EXPECT_FALSE(rig.client->Login()) << c.name;
    EXPECT_EQ(rig.attempts, c.attempts) << c.name;
    ASSERT_FALSE(rig.sleeps.empty()) << c.name;
    EXPECT_EQ(rig.sleeps.front(), c.wait) << c.name;
    // Giving up must leave the session store untouched.
    EXPECT_TRUE(rig.store->writes.empty()) << c.name;
  }
}

TEST(ApiLogin, BrowserFailurePrintsTheAddress) {
  LoginRig rig([](int) { return answer("success"); });
  rig.opener->broken = true;
  EXPECT_TRUE(rig.client->Login());
  // The address is printed before "Waiting...", and the sign-in still completes, since the user
  // can open it by hand.
  EXPECT_EQ(rig.out.str(),
            "Error opening browser, please open the following URL in your browser: "
            "https://web.test/auth/cli?desktop_app_token=tok+/=\nWaiting...\nYou are now logged in\n");
}

TEST(ApiLogin, StartFailureEndsAtOnce) {
  ombrix::testing::LogCapture logs;
  LoginRig rig([](int) { return answer("success"); });
  // StartAuth answers 503, so Login returns before it opens a browser or polls.
  rig.startFails = true;
  EXPECT_FALSE(rig.client->Login());
  EXPECT_TRUE(rig.opener->urls.empty());
  EXPECT_EQ(rig.attempts, 0);
  EXPECT_TRUE(logs.has("Error in initAuth"));
}

TEST(ApiLogin, StoreFailuresAreLoggedNotFatal) {
  ombrix::testing::LogCapture logs;
  LoginRig rig([](int) { return answer("success"); });
  rig.store->setSecretError = "data passed to Set was too big";
  EXPECT_TRUE(rig.client->Login());
  EXPECT_TRUE(logs.has("Error in Auth.SetSecret"));
  // The fake lists attempted writes even when they fail, so this shows that a failed token write
  // does not keep the expiry and the user from being tried.
  EXPECT_EQ(rig.store->writes, (std::vector<std::string>{"token", "token.expires_at", "user"}));
}

TEST(ApiLogin, DevModeSignInAddress) {
  // Stands in for the process environment: one variable is set and the others read as unset, so
  // the real environment cannot affect the result.
  auto devEnv = [](const char* name) -> const char* {
    return std::string_view(name) == "X_OMBRIX_ENV" ? "dev" : nullptr;
  };
  LoginRig rig([](int) { return answer("success"); }, loadSettings(devEnv).webUrl);
  EXPECT_TRUE(rig.client->Login());
  // Has to be an ASSERT, because the next line indexes the first element.
  ASSERT_EQ(rig.opener->urls.size(), 1u);
  EXPECT_TRUE(rig.opener->urls[0].starts_with("https://localhost:3000/auth/cli?desktop_app_token="));
}

}  // namespace
}  // namespace ombrix::api
