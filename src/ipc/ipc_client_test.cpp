/*
 * Checks the client operations at two levels. A table pairs each method with its expected wire
 * argument, a canned reply and the expected result, and is run against a Recorder in place of a
 * connection, once for success and once for errors. The remaining tests cover absent and
 * undecodable replies, the client used when no agent answers, and a real RpcServer reached through
 * Ipc::New. A method added to kMethods needs a row in the table, or the coverage check fails.
 */
#include "ipc/ipc_client.h"

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "ipc/methods.h"
#include "ipc/registry.h"
#include "ipc/rpc_server.h"
#include "ipc/test_env.h"
#include "ipc/transport.h"
#include "ipc/unavailable_client.h"

namespace ombrix::ipc {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Records what an operation sent and answers with a canned reply (or error).
class Recorder : public Caller {
 public:
  // Stores the method and argument before deciding the outcome, and leaves reply alone on error.
  Status Call(const std::string& m, const json& a, json& reply) override {
    method = m;
    arg = a;
    if (!error.empty()) return fail(error);
    reply = answer;
    return {};
  }
  std::string method;
  json arg;
  // Null until a test sets it, which Ipc::Call treats as an absent reply.
  json answer;
  // Empty means the call succeeds with answer.
  std::string error;
};

// Turns a result into one JSON value, so a single comparison covers both outcomes; a failure
// becomes the string "error: " plus its text.
template <class T>
json out(const Result<T>& r) {
  return r ? json(*r) : json("error: " + r.error().text());
}
// Overload for operations without a reply value: success becomes "ok".
json out(const Status& s) { return s ? json("ok") : json("error: " + s.error().text()); }

// One row of the table; method is the name without the "Ipc." prefix.
struct Case {
  std::string method;
  json arg;     // what goes over the wire
  json answer;  // what the agent replies
  std::function<json(Ipc&)> run;
  json expected;  // what the operation hands back
};

ConnectResourceRequest k8sRequest() {
  ConnectResourceRequest r;
  r.ResourceName = "k8s";
  r.LocalPort = 7000;
  return r;
}

// The full record expected from an answer that names only two keys, so fields missing from the
// reply must decode to their defaults.
ConnectResourceReply k8sReply() {
  ConnectResourceReply r;
  r.ConfigPath = "~/.kube/config";
  r.IsCurrentContext = true;
  return r;
}

std::vector<Case> cases() {
  // In nlohmann's brace lists, a list made up only of pairs that start with a string becomes an
  // object, and other lists become arrays. This is therefore {"resource": {"name": "pg1"},
  // "action": "read"}, while {"pg1", "c2"} further down is an array of two strings.
  const json policy = {{"resource", {{"name", "pg1"}}}, {"action", "read"}};
  return {
      {"GetAgent", json::object(), {{"Version", "0.5.5"}, {"IsSandboxed", true}},
       [](Ipc& i) { return out(i.GetAgent()); }, {{"Version", "0.5.5"}, {"IsSandboxed", true}}},
      {"ListResources", {{"Cursor", "c1"}, {"Order", "asc"}, {"Limit", 50}},
       {{"Resources", {{{"Name", "pg1"}}}}, {"NextCursor", "c2"}},
       [](Ipc& i) {
         // Filled by position, in the order Cursor, Order, Limit; the row's expected argument
         // would reveal a swap.
         auto r = i.ListResources({"c1", "asc", 50});
         // Picks out the fields of interest as an array. The other branch keeps the error text,
         // which lets the same row serve the error test.
         return r ? json{r->Resources.at(0).Name, r->NextCursor} : out(r);
       },
       {"pg1", "c2"}},
      {"GetResource", "pg1", {{"Name", "pg1"}, {"LocalPort", 6432}},
       [](Ipc& i) {
         auto r = i.GetResource("pg1");
         // IsConnected is not in the canned answer, so the expected false shows that a missing key
         // is accepted.
         return r ? json{r->Name, r->LocalPort, r->IsConnected} : out(r);
       },
       {"pg1", 6432, false}},
      {"ListECSContainers", "r-1", {{{"ContainerName", "web"}}},
       [](Ipc& i) {
         auto r = i.ListECSContainers("r-1");
         return r ? json{r->size(), r->at(0).ContainerName} : out(r);
       },
       {1, "web"}},
      {"ConnectResource", json(k8sRequest()),
       {{"ConfigPath", "~/.kube/config"}, {"IsCurrentContext", true}},
       [](Ipc& i) { return out(i.ConnectResource(k8sRequest())); },
       json(k8sReply())},
      {"DisconnectResource", "k8s", {{"NewContext", "prev"}}, [](Ipc& i) { return out(i.DisconnectResource("k8s")); },
       "prev"},
      {"DisconnectAll", json::object(), json::object(), [](Ipc& i) { return out(i.DisconnectAll()); }, "ok"},
      {"EvaluatePolicy", policy, {"allowed", "logged"}, [policy](Ipc& i) { return out(i.EvaluatePolicy(policy)); },
       {"allowed", "logged"}},
      {"LoggedIn", json::object(), json::object(), [](Ipc& i) { return out(i.LoggedIn()); }, "ok"},
      {"IsNewVersionAvailable", json::object(), true, [](Ipc& i) { return out(i.IsNewVersionAvailable()); }, true},
      {"GetCredentials", json::object(), {{"Username", "u"}, {"Password", "p"}, {"HashedPassword", "h"}},
       [](Ipc& i) { return out(i.GetCredentials()); }, {{"Username", "u"}, {"Password", "p"}, {"HashedPassword", "h"}}},
      {"GetDatabaseCredentials", json::object(), {{"Username", "u"}, {"Password", "p"}},
       [](Ipc& i) { return out(i.GetDatabaseCredentials()); }, {{"Username", "u"}, {"Password", "p"}}},
      {"GetEmail", json::object(), {{"Email", "a@b.c"}}, [](Ipc& i) { return out(i.GetEmail()); }, {{"Email", "a@b.c"}}},
      {"GetSignedDeviceInfo", json::object(), {{"DeviceInfo", "ZG9j"}, {"Signature", "c2ln"}},
       [](Ipc& i) { return out(i.GetSignedDeviceInfo()); }, {{"DeviceInfo", "ZG9j"}, {"Signature", "c2ln"}}},
      {"StartAuth", json::object(), {{"SessionID", "s"}, {"Token", "t"}}, [](Ipc& i) { return out(i.StartAuth()); },
       {{"SessionID", "s"}, {"Token", "t"}}},
      {"ContinueAuth", "s", json::object(), [](Ipc& i) { return out(i.ContinueAuth("s")); }, "ok"},
      {"ContinueAuthRaw", "s", {{"Status", "success"}, {"User", {{"Email", "a@b.c"}}}},
       [](Ipc& i) {
         auto r = i.ContinueAuthRaw("s");
         // Token is missing from the answer as well and must come back as "".
         return r ? json{r->Status, r->User.Email, r->Token} : out(r);
       },
       {"success", "a@b.c", ""}},
      {"CheckIfUserIsLoggedIn", json::object(), true, [](Ipc& i) { return out(i.CheckIfUserIsLoggedIn()); }, true},
      {"GetSidecarHostnameByName", "sc1", "sc1.example.internal",
       [](Ipc& i) { return out(i.GetSidecarHostnameByName("sc1")); }, "sc1.example.internal"},
      {"Quit", json::object(), false, [](Ipc& i) { return out(i.Quit()); }, false},
      {"SetSecret", {{"Key", "token"}, {"Value", "v"}}, json::object(),
       [](Ipc& i) { return out(i.SetSecret("token", "v")); }, "ok"},
      {"GetSecret", "token", "v", [](Ipc& i) { return out(i.GetSecret("token")); }, "v"},
      {"DeleteSecret", "token", json::object(), [](Ipc& i) { return out(i.DeleteSecret("token")); }, "ok"},
      {"SetUser", json(User{"id", "org", "F", "L", "e"}), json::object(),
       [](Ipc& i) { return out(i.SetUser(User{"id", "org", "F", "L", "e"})); }, "ok"},
      {"Logout", json::object(), json::object(), [](Ipc& i) { return out(i.Logout()); }, "ok"},
      {"GetToken", json::object(), "tok", [](Ipc& i) { return out(i.GetToken()); }, "tok"},
      {"IsHeadless", json::object(), true, [](Ipc& i) { return out(i.IsHeadless()); }, true},
      {"IsUsingApiKey", json::object(), false, [](Ipc& i) { return out(i.IsUsingApiKey()); }, false},
      {"ListConnectorS3Access", {{"S3BucketName", "b"}}, {{"Accesses", {{{"ConnectorName", "c"}, {"ConnectorPort", 443}}}}},
       [](Ipc& i) {
         auto r = i.ListConnectorS3Access({"b"});
         return r ? json{r->Accesses.at(0).ConnectorName, r->Accesses.at(0).ConnectorPort} : out(r);
       },
       {"c", 443}},
      {"ListConnectorS3AccessForAccount", {{"AccountID", "1"}, {"AccountName", ""}}, {{"Accesses", json::array()}},
       [](Ipc& i) {
         auto r = i.ListConnectorS3AccessForAccount({"1", ""});
         // An empty list is a valid reply, so only its size is compared, with 0.
         return r ? json(r->Accesses.size()) : out(r);
       },
       0},
      {"GetOrgId", json::object(), {{"OrgId", "o1"}}, [](Ipc& i) { return out(i.GetOrgId()); }, {{"OrgId", "o1"}}},
  };
}

TEST(IpcClient, EveryOperationPacksAndUnpacks) {
  auto all = cases();
  // A set, so a method with two rows counts once and the size can be compared with kMethods.
  std::set<std::string> covered;
  for (const auto& c : all) {
    SCOPED_TRACE(c.method);
    // A fresh Recorder for each row, so nothing recorded by the previous row can satisfy the
    // checks.
    auto rec = std::make_shared<Recorder>();
    rec->answer = c.answer;
    Ipc ipc(rec);
    EXPECT_EQ(c.run(ipc), c.expected);
    // The prefix is spelled out rather than taken from kServicePrefix, so a change to the name on
    // the wire fails here.
    EXPECT_EQ(rec->method, "Ipc." + c.method);
    EXPECT_EQ(rec->arg, c.arg);
    covered.insert(c.method);
  }
  // Equal sizes plus the presence of each name mean the two sets are identical: no method lacks a
  // row and no row names an unknown method.
  EXPECT_EQ(covered.size(), kMethods.size());
  for (auto m : kMethods) EXPECT_TRUE(covered.count(std::string(m))) << m;
}

TEST(IpcClient, ErrorsComeBackUnchangedWithoutValue) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.method);
    auto rec = std::make_shared<Recorder>();
    rec->error = "Currently not connected to resource";
    Ipc ipc(rec);
    // "error: " comes from out(); the rest must be the Recorder's text with nothing added by the
    // operation.
    EXPECT_EQ(c.run(ipc), "error: Currently not connected to resource");
  }
}

TEST(IpcClient, AbsentReplyIsTheZeroRecordAndBadReplyAnError) {
  auto rec = std::make_shared<Recorder>();
  Ipc ipc(rec);
  rec->answer = nullptr;
  EXPECT_EQ(ipc.GetAgent()->Version, "");
  // A string cannot be converted to an Agent; DecodeRecord catches the library's exception and
  // returns it as an error.
  rec->answer = "not a record";
  EXPECT_FALSE(ipc.GetAgent());
}

TEST(IpcClient, UnavailableClientTouchesNothing) {
  UnavailableClient unavailable;
  // An arbitrary marker that shows whether the failing call wrote to reply.
  json reply = 42;
  auto st = unavailable.Call("Ipc.GetAgent", json::object(), reply);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "RPC client unavailable");
  EXPECT_EQ(reply, 42);
}

TEST(IpcClient, NewWithoutAgentIsUnavailableAtOnce) {
  testing::TempRuntime env;
  auto t0 = std::chrono::steady_clock::now();
  Ipc ipc = Ipc::New(false);
  // With nobody listening, New has to give up promptly instead of waiting out a timeout such as
  // the 10 second one of the handshake.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_FALSE(ipc.IsAvailable());
  auto agent = ipc.GetAgent();
  ASSERT_FALSE(agent);
  EXPECT_EQ(agent.error().text(), "RPC client unavailable");
  EXPECT_EQ(agent.value_or(Agent{}).Version, "");
}

TEST(IpcClient, NewReachesTheAgentOfItsOwnFlag) {
  testing::TempRuntime env;
  auto registry = std::make_shared<Registry>();
  // Only GetAgent is registered, so the GetToken call further down must get the server's own error
  // for an unknown method.
  ASSERT_TRUE(registry->Register(kGetAgent, [](const Empty&) -> Result<Agent> { return Agent{"0.5.5", false}; }));
  RpcServer server(registry);
  // Started on this thread before New dials; only Serve, which runs until Stop, needs a thread of
  // its own.
  ASSERT_TRUE(server.Start(*SocketPath(false)));
  Status served;
  std::thread serving([&] { served = server.Serve(); });

  Ipc ipc = Ipc::New(false);
  EXPECT_TRUE(ipc.IsAvailable());
  auto agent = ipc.GetAgent();
  ASSERT_TRUE(agent) << agent.error().text();
  EXPECT_EQ(agent->Version, "0.5.5");
  EXPECT_EQ(ipc.GetToken().error().text(), "rpc: can't find method Ipc.GetToken");

  // The server was started on the path for false, so the true flag must lead to a different
  // socket, where nothing answers.
  EXPECT_FALSE(Ipc::New(true).IsAvailable());

  // Stop has to end Serve although ipc still exists. The join comes before served is read, since
  // the other thread writes it.
  server.Stop();
  serving.join();
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace ombrix::ipc
