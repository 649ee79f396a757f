// The Secret Service going away under a signed-in agent in its persistent mode: the keyring
// daemon killed, or the whole D-Bus session gone. Calls that need a secret fail with an error
// that names the Secret Service, never a hang, a crash or a success; status calls go on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "agent_client.h"
#include "auth/keys.h"
#include "bounded.h"
#include "child_process.h"
#include "cli_programs.h"
#include "log_records.h"
#include "private_keyring.h"
#include "resources.h"

namespace ombrix::fault {
namespace {

using ::testing::HasSubstr;

constexpr auto kHangGuard = 30s;
const std::string kNamesTheService = "secret service";

const std::vector<AgentCall>& callsNeedingSecrets() {
  static const std::vector<AgentCall> calls = {
      {"GetToken", [](ipc::Ipc& a) { return outcome(a.GetToken()); }},
      {"GetSecret", [](ipc::Ipc& a) { return outcome(a.GetSecret(std::string(auth::keys::UserEmail))); }},
      {"GetEmail", [](ipc::Ipc& a) { return outcome(a.GetEmail()); }},
      {"GetDatabaseCredentials", [](ipc::Ipc& a) { return outcome(a.GetDatabaseCredentials()); }},
      // The control-plane calls carry the sign-in token, read from the store first.
      {"GetCredentials", [](ipc::Ipc& a) { return outcome(a.GetCredentials()); }},
      {"ConnectResource",
       [](ipc::Ipc& a) {
         ipc::ConnectResourceRequest req;
         req.ResourceName = req.ResourceDisplayName = "pg1";
         return outcome(a.ConnectResource(req));
       }},
      {"SetSecret", [](ipc::Ipc& a) { return a.SetSecret(std::string(auth::keys::UserName), "Ann"); }},
  };
  return calls;
}

TEST(SecretServiceFault, CallsNeedingSecretsNameTheSecretServiceOnceItIsGone) {
  struct Case {
    const char* name;
    std::function<void(PrivateKeyring&)> takeAway;
    // Empty: not expected back. A session bus that dies ends the desktop session, and the
    // process's bus connection with it; only the Secret Service itself can come back.
    std::function<Status(PrivateKeyring&)> bringBack;
  } cases[] = {
      {"keyring daemon killed", [](PrivateKeyring& k) { k.KillSecretService(); },
       [](PrivateKeyring& k) { return k.StartSecretService(); }},
      {"session bus gone",
       [](PrivateKeyring& k) {
         k.KillBus();
         k.KillSecretService();
       },
       {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Session s(stateWith(resource("pg1", "postgres", 9)));
    ASSERT_FALSE(s.apiUrl().empty());
    PrivateKeyring keyring(s.home(), s.home() + "/keyring");
    ASSERT_TRUE(keyring.Start());
    ASSERT_TRUE(s.startAgent({"--timeout", "2s"}, {keyring.busEnv()})) << s.log();
    auto login = ombrix(s, {"auth", "login", "--yes"});
    ASSERT_EQ(login.status, 0) << login.err << s.log();
    auto agent = dialAgent(s);
    ASSERT_TRUE(agent) << agent.error().text();
    ASSERT_TRUE(agent->GetToken()) << "signed in, in the Secret Service";
    ASSERT_EQ(agent->IsHeadless().value_or(true), false);

    c.takeAway(keyring);
    for (auto& call : callsNeedingSecrets()) {
      SCOPED_TRACE(call.name);
      auto answer = within(kHangGuard, [a = *agent, run = call.run]() mutable { return run(a); });
      ASSERT_TRUE(answer) << "no answer within " << kHangGuard.count() << " s";
      ASSERT_FALSE(*answer) << "success reported without a Secret Service";
      EXPECT_THAT(answer->error().text(), HasSubstr(kNamesTheService));
    }

    // The command line fails too; its log names the cause.
    auto token = ombrix(s, {"auth", "token"}, kHangGuard);
    EXPECT_EQ(token.status, 1);
    EXPECT_EQ(token.out, "");
    auto failures = withMessage(s.log(), "Error starting CLI");
    ASSERT_FALSE(failures.empty());
    EXPECT_THAT(failures.back().value("error", ""), HasSubstr(kNamesTheService));

    // Status calls go on.
    auto headless = within(kHangGuard, [a = *agent]() mutable { return a.IsHeadless(); });
    ASSERT_TRUE(headless);
    EXPECT_EQ(headless->value_or(true), false);
    EXPECT_TRUE(agent->GetAgent());
    expectAgentAnswers(s);

    // Once the Secret Service is back, so are the secrets.
    if (c.bringBack) {
      ASSERT_TRUE(c.bringBack(keyring));
      EXPECT_TRUE(testing::eventually([a = *agent]() mutable { return a.GetToken().has_value(); }, 10s))
          << "the agent never found the Secret Service again";
      auto again = ombrix(s, {"auth", "whoami"}, kHangGuard);
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_THAT(again.out, HasSubstr("Email: ann@example.com\n"));
      expectAgentAnswers(s);
    }
    EXPECT_TRUE(withMessage(s.log(), "Received signal, exiting").empty()) << "nobody asked the agent to stop";
    EXPECT_EQ(s.stopAgent(), 0) << "a clean exit";
  }
}

}  // namespace
}  // namespace ombrix::fault
