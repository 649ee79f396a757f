// The client against the development control plane: both sides of the contract together.
#include <gtest/gtest.h>

#include <sstream>

#include "api/client.h"
#include "api/curl_transport.h"
#include "api/fake_session_store.h"
#include "api/transports.h"
#include "devplane/server.h"

namespace ombrix::api {
namespace {

// A fixed answer keeps the test independent of the machine's real network.
struct NoInternet : NetworkProbe {
  bool Reachable() override { return false; }
};

// Keeps the sign-in address for the test to read and starts no browser.
struct QuietOpener : BrowserOpener {
  Status Open(const std::string& url) override {
    opened = url;
    return {};
  }
  std::string opened;
};

// One user and one resource with a single linked connector; the ids, ports and names expected in
// the test below come from here.
devplane::State sampleState() {
  devplane::State s;
  s.users.push_back({"u1", "org-1", "ada", "ada@example.test", "Ada", "Lovelace"});
  devplane::Resource pg;
  pg.id = "r1";
  pg.name = "pg1";
  pg.hostname = "db.internal";
  pg.technology = "postgres";
  pg.port = 5432;
  pg.linkedConnectors.push_back({"c1", "conn-1", "127.0.0.1", 7001, "l1", 1});
  s.resources.push_back(pg);
  s.serverTlsConfig = "insecure-skip-verify";
  return s;
}

TEST(ApiDevplane, SignInThenUseTheToken) {
  devplane::ServerOptions opts;
  // Lets the polling in Login reach success with nobody approving the sign-in in a browser.
  opts.autoApprove = true;
  auto server = devplane::Server::Start(opts, sampleState());
  ASSERT_TRUE(server) << server.error().text();

  auto store = std::make_shared<testing::FakeSessionStore>();
  auto opener = std::make_shared<QuietOpener>();
  std::ostringstream out;
  ClientConfig cfg;
  cfg.apiUrl = (*server)->baseUrl();
  cfg.webUrl = "https://web.test";
  cfg.login.opener = opener;
  cfg.login.out = &out;
  // Polling goes on without real waits between attempts.
  cfg.login.sleep = [](auto) {};
  // The transport and the client get the same store, so the token that Login writes is the one
  // later requests carry.
  auto transport = std::make_shared<TokenTransport>(std::make_shared<CurlTransport>(), "0.5.5", store,
                                                    std::make_shared<NoInternet>());
  ControlPlaneClient client(transport, false, store, cfg);
  // A lambda and not one shared Context, so each call starts with its own full 15 seconds.
  auto ctx = [] { return Context::WithTimeout(std::chrono::seconds(15)); };

  // Signed out: nothing is sent with a token transport.
  auto before = client.GetAuthStatus(ctx());
  ASSERT_TRUE(before) << before.error().text();
  // Being signed out is a successful answer of false, not an error, hence the two separate checks.
  EXPECT_FALSE(*before);

  ASSERT_TRUE(client.Login());
  EXPECT_TRUE(opener->opened.starts_with("https://web.test/auth/cli?desktop_app_token="));
  EXPECT_FALSE(store->secrets["token"].empty());
  EXPECT_TRUE(store->secrets["token.expires_at"].ends_with("Z"));
  // Here the names come before the email, while the user in sampleState lists the email first.
  EXPECT_EQ(store->user, (ipc::User{"u1", "org-1", "Ada", "Lovelace", "ada@example.test"}));

  auto status = client.GetAuthStatus(ctx());
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_TRUE(*status);

  auto pg = client.GetResource(ctx(), "pg1");
  ASSERT_TRUE(pg) << pg.error().text();
  EXPECT_EQ(pg->DisplayName, "pg1");
  EXPECT_EQ(pg->Port, 5432);
  ASSERT_EQ(pg->LinkedConnectors.size(), 1u);
  EXPECT_EQ(pg->LinkedConnectors[0].ListenerPort, 7001);

  auto missing = client.GetResource(ctx(), "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "not found");

  // The "?" turns a failed call into a plain mismatch, so no separate check of the result is
  // needed.
  EXPECT_EQ(client.GetServerTLSConfig(ctx()).value_or("?"), "insecure-skip-verify");

  // A token the control plane does not know reads as signed out.
  store->secrets["token"] = "forged";
  // The token was swapped directly in the store, so this passes only if the transport looks there
  // again for the new request. The error is the text for a missing secret, not an HTTP status.
  auto forged = client.GetResource(ctx(), "pg1");
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().text(), "secret not found in keyring");
}

}  // namespace
}  // namespace ombrix::api
