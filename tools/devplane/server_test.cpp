#include "devplane/server.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <tuple>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "access.pb.h"
#include "auth.pb.h"
#include "deviceTrust.pb.h"
#include "devplane/test_http_client.h"
#include "mfa.pb.h"
#include "policies.pb.h"
#include "resources.pb.h"
#include "settings.pb.h"

namespace ombrix::devplane {
namespace {

namespace v1 = desktop::api::v1;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testclient::callProto;
using testclient::send;
using testclient::TestResponse;

const TimePoint kNow = *parseRfc3339("2025-06-01T12:00:00Z");

State baseState() {
  auto st = parseState(R"(
users:
  - {id: usr-alice, org_id: org-1, username: alice, email: alice@example.com, first_name: Alice, last_name: A,
     api_keys: [key-alice],
     tokens: [{token: tok-alice, expires_at: "2025-06-01T13:00:00Z"}, {token: tok-old, expires_at: "2025-01-01T00:00:00Z"}]}
  - {id: usr-bob, email: bob@example.com, tokens: [{token: tok-bob}]}
sign_in: {token_lifetime: 2h}
resources:
  - name: pg1
    technology: postgres
    hostname: db.example
    port: 5432
    linked_connectors: [{id: con-1, name: c1, hostname: 127.0.0.1, listener_port: 6000, listener_id: l1, priority: 1}]
s3_accesses:
  - {bucket: b1, account_id: "111", account_name: acct, connector_id: con-1, connector_hostname: 127.0.0.1, connector_port: 9000}
  - {bucket: "*", connector_id: con-any}
server_tls_config: insecure-skip-verify
database_credentials: {username: dbuser, password: dbpass, hashed_password: h, lifetime: 30m}
mfa_challenges:
  - {id: m1, user: usr-alice, user_message: hello}
  - {id: m2, user: usr-bob}
policies:
  default: [ALLOW]
  rules:
    - {rule_type: POLICY_RULE_TYPE_PRE, resource: pg1, statement_type: delete, results: [BLOCK, 99]}
)",
                       ".", kNow);
  EXPECT_TRUE(st) << st.error().text();
  return *st;
}

ServerOptions options(std::string listen = "127.0.0.1:0", std::string web = {}, std::string certDir = {}) {
  ServerOptions o;
  o.listen = std::move(listen);
  o.webListen = std::move(web);
  o.certDir = std::move(certDir);
  return o;
}

template <class M>
M decode(const TestResponse& r) {
  M m;
  EXPECT_EQ(r.status, 200) << r.body << r.error;
  EXPECT_TRUE(m.ParseFromString(r.body));
  return m;
}

nlohmann::json errorBody(const TestResponse& r) {
  EXPECT_THAT(r.contentType, HasSubstr("application/json"));
  return nlohmann::json::parse(r.body, nullptr, false);
}

class DevplaneServer : public ::testing::Test {
 protected:
  void SetUp() override { start(baseState()); }
  void start(State st, ServerOptions opts = ServerOptions()) {
    auto s = Server::Start(opts, std::move(st));
    ASSERT_TRUE(s) << s.error().text();
    server = std::move(*s);
    server->setTime(kNow);
  }
  TestResponse call(const std::string& m, const google::protobuf::MessageLite& req, HeaderList h = {}) {
    return callProto(server->baseUrl(), m, req, std::move(h));
  }
  HeaderList alice() { return {{"X-Ombrix-Auth-Token", "tok-alice"}}; }

  std::unique_ptr<Server> server;
};

TEST_F(DevplaneServer, AuthenticationHeaders) {
  struct Case {
    HeaderList headers;
    int status;
    const char* message;
  } cases[] = {
      {{}, 401, "missing X-Ombrix-Auth-Token or X-API-Key header"},
      {{{"X-Ombrix-Auth-Token", "tok-alice"}}, 200, nullptr},
      {{{"x-ombrix-auth-token", "tok-alice"}}, 200, nullptr},
      {{{"X-Ombrix-Auth-Token", "tok-old"}}, 401, "token expired"},
      {{{"X-Ombrix-Auth-Token", "nope"}}, 401, "invalid token"},
      {{{"X-API-Key", "key-alice"}}, 200, nullptr},
      {{{"X-API-Key", "tok-alice"}}, 401, "invalid API key"},
      {{{"X-Ombrix-Auth-Token", ""}}, 401, "missing"},
  };
  for (const auto& c : cases) {
    auto r = call("AccessService/GetAuthenticatedUser", v1::GetAuthenticatedUserRequest(), c.headers);
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.status == 200) {
      EXPECT_EQ(decode<v1::GetAuthenticatedUserResponse>(r).user().email(), "alice@example.com");
    } else {
      auto j = errorBody(r);
      EXPECT_EQ(j["code"], "unauthenticated");
      EXPECT_THAT(j["message"].get<std::string>(), HasSubstr(c.message));
    }
  }
}

TEST_F(DevplaneServer, TokenExpiresWithServerClock) {
  auto ok = call("AccessService/GetAuthStatus", v1::GetAuthStatusRequest(), alice());
  EXPECT_TRUE(decode<v1::GetAuthStatusResponse>(ok).is_authenticated());
  server->advanceTime(1h);  // expires_at is exactly now: expired
  auto r = call("AccessService/GetAuthStatus", v1::GetAuthStatusRequest(), alice());
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(errorBody(r)["message"], "token expired");
  // Tokens without expiry never expire.
  server->advanceTime(24h * 3650);
  EXPECT_EQ(call("AccessService/GetAuthStatus", v1::GetAuthStatusRequest(), {{"X-Ombrix-Auth-Token", "tok-bob"}}).status,
            200);
}

TEST_F(DevplaneServer, MalformedRequestsGetConnectErrors) {
  const std::string url = server->baseUrl() + "/desktop.api.v1.ResourceService/GetResourceByNameV2";
  struct Case {
    const char* what;
    testclient::TestRequest req;
    int status;
    const char* code;
  } cases[] = {
      {"bad protobuf", {"POST", url, {{"Content-Type", "application/proto"}, {"X-API-Key", "key-alice"}}, "\xff\xff\xff"},
       400, "invalid_argument"},
      {"truncated field", {"POST", url, {{"Content-Type", "application/proto"}}, std::string("\x0a\x05pg", 4)}, 400,
       "invalid_argument"},
      {"wrong content type", {"POST", url, {{"Content-Type", "text/plain"}}, ""}, 415, "unknown"},
      {"no content type", {"POST", url, {}, ""}, 415, "unknown"},
      {"bad JSON", {"POST", url, {{"Content-Type", "application/json"}}, "{nope"}, 400, "invalid_argument"},
      {"unknown JSON field", {"POST", url, {{"Content-Type", "application/json"}}, R"({"nam":"pg1"})"}, 400,
       "invalid_argument"},
      {"protocol version", {"POST", url, {{"Content-Type", "application/proto"}, {"Connect-Protocol-Version", "2"}}, ""},
       400, "invalid_argument"},
      {"compressed", {"POST", url, {{"Content-Type", "application/proto"}, {"Content-Encoding", "gzip"}}, ""}, 501,
       "unimplemented"},
      {"GET", {"GET", url, {}, ""}, 405, "unimplemented"},
      {"unknown method", {"POST", server->baseUrl() + "/desktop.api.v1.ResourceService/Nope", {}, ""}, 404,
       "unimplemented"},
      {"unknown service", {"POST", server->baseUrl() + "/other.Service/Method", {}, ""}, 404, "unimplemented"},
  };
  for (const auto& c : cases) {
    auto r = send(c.req);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    auto j = errorBody(r);
    EXPECT_EQ(j["code"], c.code) << c.what;
    EXPECT_TRUE(j["message"].is_string()) << c.what;
  }
}

TEST_F(DevplaneServer, JsonCodecAnswersInJson) {
  auto r = send({"POST", server->baseUrl() + "/desktop.api.v1.ResourceService/GetResourceByNameV2",
                 {{"Content-Type", "application/json"}, {"X-API-Key", "key-alice"}}, R"({"name":"pg1"})"});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_THAT(r.contentType, HasSubstr("application/json"));
  auto j = nlohmann::json::parse(r.body);
  EXPECT_EQ(j["resource"]["linkedConnectors"][0]["listenerPort"], "6000");
}

TEST_F(DevplaneServer, ScriptedStatusBodyAndDelay) {
  server->script("ResourceService/GetResourceByNameV2", ScriptedAnswer::httpStatus(503).only(1));
  v1::GetResourceByNameV2Request req;
  req.set_name("pg1");
  EXPECT_EQ(call("ResourceService/GetResourceByNameV2", req).status, 503);  // scripts answer even without auth
  EXPECT_EQ(call("ResourceService/GetResourceByNameV2", req, alice()).status, 200);  // used up

  v1::GetResourceByNameV2Response canned;
  canned.mutable_resource()->set_name("scripted");
  server->script("desktop.api.v1.ResourceService/GetResourceByNameV2", ScriptedAnswer::message(canned));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(decode<v1::GetResourceByNameV2Response>(call("ResourceService/GetResourceByNameV2", req)).resource().name(),
              "scripted");
  server->clearScript("/desktop.api.v1.ResourceService/GetResourceByNameV2");

  server->script("ResourceService/GetResourceByNameV2", ScriptedAnswer::error("permission_denied", "no").only(1));
  auto denied = call("ResourceService/GetResourceByNameV2", req, alice());
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(errorBody(denied)["code"], "permission_denied");

  server->script("ResourceService/GetResourceByNameV2", ScriptedAnswer::delayOnly(300ms).only(1));
  auto start = std::chrono::steady_clock::now();
  auto slow = call("ResourceService/GetResourceByNameV2", req, alice());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(decode<v1::GetResourceByNameV2Response>(slow).resource().name(), "pg1");
}

TEST_F(DevplaneServer, StopEndsScriptedDelays) {
  server->script("AuthService/StartAuth", ScriptedAnswer::httpStatus(200).after(60s));
  auto pending = std::async(std::launch::async, [&] { return call("AuthService/StartAuth", v1::StartAuthRequest()); });
  for (int i = 0; i < 1000 && server->requestsTo("AuthService/StartAuth").empty(); ++i)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(server->requestsTo("AuthService/StartAuth").size(), 1u);
  auto start = std::chrono::steady_clock::now();
  server->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_NE(pending.get().status, 200);
}

TEST_F(DevplaneServer, RecordsEveryRequest) {
  v1::GetDeviceTrustPrivateKeyRequest req;
  req.set_device_id("SERIAL-1");
  call("DeviceTrustService/GetDeviceTrustPrivateKey", req,
       {{"X-Ombrix-Auth-Token", "tok-alice"}, {"X-Ombrix-Client-Version", "0.5.5"}});
  send({"POST", server->baseUrl() + "/desktop.api.v1.Nope/Nope", {{"Content-Type", "application/proto"}}, "x"});
  ASSERT_TRUE(server->waitForRequests("DeviceTrustService/GetDeviceTrustPrivateKey", 1, 5s));
  auto all = server->requests();
  ASSERT_EQ(all.size(), 2u);
  const auto& r = all[0];
  EXPECT_EQ(r.httpMethod, "POST");
  EXPECT_EQ(r.path, "/desktop.api.v1.DeviceTrustService/GetDeviceTrustPrivateKey");
  EXPECT_EQ(r.service, "DeviceTrustService");
  EXPECT_EQ(r.method, "GetDeviceTrustPrivateKey");
  EXPECT_EQ(r.header("x-ombrix-client-version"), "0.5.5");
  EXPECT_EQ(r.header("Connect-Protocol-Version"), "1");
  EXPECT_EQ(r.body, req.SerializeAsString());
  EXPECT_EQ(nlohmann::json::parse(r.decodedJson)["device_id"], "SERIAL-1");
  EXPECT_THAT(r.decodedText, HasSubstr("SERIAL-1"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(all[1].status, 404);
  EXPECT_EQ(all[1].body, "x");
  EXPECT_EQ(server->requestsTo("Nope/Nope").size(), 1u);
  server->clearRequests();
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(DevplaneServer, ResourcePages) {
  State st = baseState();
  st.resources.clear();
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "r%03d", (i * 7) % 300);  // stored out of name order
    Resource r;
    r.id = std::string("id-") + name;
    r.name = name;
    st.resources.push_back(r);
  }
  server->setState(st);

  auto list = [&](int limit, const std::string& cursor, const std::string& order) {
    v1::ListResourcesV2Request req;
    req.set_limit(limit);
    req.set_cursor(cursor);
    req.set_order(order);
    return call("ResourceService/ListResourcesV2", req, alice());
  };

  std::vector<std::string> names;
  std::string cursor;
  int pages = 0;
  do {
    auto page = decode<v1::ListResourcesV2Response>(list(100, cursor, "asc"));
    EXPECT_LE(page.resources_size(), 100);
    for (const auto& r : page.resources()) names.push_back(r.name());
    cursor = page.metadata().next_cursor();
    ++pages;
  } while (!cursor.empty() && pages < 10);
  EXPECT_EQ(pages, 3);
  ASSERT_EQ(names.size(), 300u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 300u);

  auto desc = decode<v1::ListResourcesV2Response>(list(10, "", "desc"));
  EXPECT_EQ(desc.resources(0).name(), "r299");
  auto stored = decode<v1::ListResourcesV2Response>(list(2, "", ""));
  EXPECT_EQ(stored.resources(1).name(), "r007");
  EXPECT_EQ(decode<v1::ListResourcesV2Response>(list(0, "", "asc")).resources_size(), 100);
  auto whole = decode<v1::ListResourcesV2Response>(list(5000, "", "asc"));
  EXPECT_EQ(whole.resources_size(), 300);
  EXPECT_TRUE(whole.metadata().next_cursor().empty());

  for (auto [limit, cursor, order] : {std::tuple{10, "bogus", "asc"}, {10, "c", ""}, {10, "", "sideways"}, {-1, "", ""}}) {
    auto r = list(limit, cursor, order);
    EXPECT_EQ(r.status, 400) << cursor << order;
    EXPECT_EQ(errorBody(r)["code"], "invalid_argument");
  }
}

TEST_F(DevplaneServer, ContainerPagesOfAThousand) {
  server->update([](State& st) {
    for (int i = 0; i < 1500; ++i) {
      EcsContainer c;
      c.id = "c" + std::to_string(i);
      c.containerName = "n" + std::to_string(i);
      st.resources[0].containers.push_back(c);
    }
  });
  v1::ListECSContainersRequest req;
  req.set_resource_id("res-pg1");
  req.set_limit(1000);
  auto first = decode<v1::ListECSContainersResponse>(call("ResourceService/ListECSContainers", req, alice()));
  ASSERT_EQ(first.containers_size(), 1000);
  EXPECT_EQ(first.containers(0).resource_id(), "res-pg1");
  ASSERT_FALSE(first.metadata().next_cursor().empty());
  req.set_cursor(first.metadata().next_cursor());
  auto second = decode<v1::ListECSContainersResponse>(call("ResourceService/ListECSContainers", req, alice()));
  EXPECT_EQ(second.containers_size(), 500);
  EXPECT_EQ(second.containers(0).id(), "c1000");
  EXPECT_TRUE(second.metadata().next_cursor().empty());

  req.set_resource_id("res-none");
  EXPECT_EQ(call("ResourceService/ListECSContainers", req, alice()).status, 404);
}

TEST_F(DevplaneServer, SignInSessions) {
  auto started = decode<v1::StartAuthResponse>(call("AuthService/StartAuth", v1::StartAuthRequest()));
  EXPECT_THAT(started.token(), ::testing::MatchesRegex("[A-Z2-9]{4}-[A-Z2-9]{4}"));
  v1::ContinueAuthRequest cont;
  cont.set_session_id(started.session_id());
  EXPECT_EQ(decode<v1::ContinueAuthResponse>(call("AuthService/ContinueAuth", cont)).status(), "pending");

  ASSERT_TRUE(server->approve(started.token()));
  EXPECT_FALSE(server->approve(started.token()));  // once only
  auto done = decode<v1::ContinueAuthResponse>(call("AuthService/ContinueAuth", cont));
  EXPECT_EQ(done.status(), "success");
  EXPECT_EQ(done.user().id(), "usr-alice");
  EXPECT_EQ(done.user().org_id(), "org-1");
  EXPECT_EQ(done.expires_at().seconds(), std::chrono::system_clock::to_time_t(kNow + 2h));
  auto me = call("AccessService/GetAuthenticatedUser", v1::GetAuthenticatedUserRequest(),
                 {{"X-Ombrix-Auth-Token", done.token()}});
  EXPECT_EQ(decode<v1::GetAuthenticatedUserResponse>(me).user().username(), "alice");

  // Denied sessions report "failed"; unknown and expired ones are not found; the code cannot poll.
  auto other = decode<v1::StartAuthResponse>(call("AuthService/StartAuth", v1::StartAuthRequest()));
  ASSERT_TRUE(server->deny(other.session_id()));
  cont.set_session_id(other.session_id());
  EXPECT_EQ(decode<v1::ContinueAuthResponse>(call("AuthService/ContinueAuth", cont)).status(), "failed");
  for (std::string id : {std::string("nope"), other.token()}) {
    cont.set_session_id(id);
    auto r = call("AuthService/ContinueAuth", cont);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(errorBody(r)["code"], "not_found");
  }
  auto stale = decode<v1::StartAuthResponse>(call("AuthService/StartAuth", v1::StartAuthRequest()));
  server->advanceTime(1h);
  cont.set_session_id(stale.session_id());
  EXPECT_EQ(call("AuthService/ContinueAuth", cont).status, 404);
  EXPECT_FALSE(server->approve(stale.token()));
  cont.clear_session_id();
  EXPECT_EQ(call("AuthService/ContinueAuth", cont).status, 400);

  server->setAutoApprove(true);
  auto quick = decode<v1::StartAuthResponse>(call("AuthService/StartAuth", v1::StartAuthRequest()));
  cont.set_session_id(quick.session_id());
  EXPECT_EQ(decode<v1::ContinueAuthResponse>(call("AuthService/ContinueAuth", cont)).status(), "success");

  auto bobs = decode<v1::StartAuthResponse>(call("AuthService/StartAuth", v1::StartAuthRequest()));
  server->setAutoApprove(false);
  auto forBob = decode<v1::StartAuthResponse>(call("AuthService/StartAuth", v1::StartAuthRequest()));
  ASSERT_TRUE(server->approve(forBob.session_id(), "usr-bob"));
  cont.set_session_id(forBob.session_id());
  EXPECT_EQ(decode<v1::ContinueAuthResponse>(call("AuthService/ContinueAuth", cont)).user().email(), "bob@example.com");
  auto badUser = decode<v1::StartAuthResponse>(call("AuthService/StartAuth", v1::StartAuthRequest()));
  EXPECT_FALSE(server->approve(badUser.token(), "usr-nobody"));
}

TEST_F(DevplaneServer, AnswersFromState) {
  auto tls = decode<v1::GetServerTLSConfigResponse>(
      call("SettingsService/GetServerTLSConfig", v1::GetServerTLSConfigRequest(), alice()));
  EXPECT_EQ(tls.tls_config(), "insecure-skip-verify");

  auto creds = decode<v1::GetDatbaseCredentialsResponse>(
      call("AccessService/GetDatbaseCredentials", v1::GetDatbaseCredentialsRequest(), alice()));
  EXPECT_EQ(creds.username(), "dbuser");
  EXPECT_EQ(creds.password(), "dbpass");
  EXPECT_EQ(creds.hashed_password(), "h");
  EXPECT_EQ(creds.expires_at().seconds(), std::chrono::system_clock::to_time_t(kNow + 30min));

  v1::GetResourceByNameV2Request byName;
  byName.set_name("missing");
  auto missing = call("ResourceService/GetResourceByNameV2", byName, alice());
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(errorBody(missing)["code"], "not_found");

  v1::ListConnectorS3AccessRequest bucket;
  bucket.set_s3_bucket_name("b1");
  auto s3 = decode<v1::ListConnectorS3AccessResponse>(call("ResourceService/ListConnectorS3Access", bucket, alice()));
  ASSERT_EQ(s3.s3_connector_accesses_size(), 2);  // b1 and the wildcard
  EXPECT_EQ(s3.s3_connector_accesses(0).connector_port(), 9000);
  v1::ListConnectorS3AccessForAccountRequest account;
  account.set_aws_account_name("acct");
  EXPECT_EQ(decode<v1::ListConnectorS3AccessForAccountResponse>(
                call("ResourceService/ListConnectorS3AccessForAccount", account, alice()))
                .s3_connector_accesses_size(),
            1);
  EXPECT_EQ(call("ResourceService/ListConnectorS3AccessForAccount", v1::ListConnectorS3AccessForAccountRequest(),
                 alice())
                .status,
            400);

  v1::DryRunPoliciesRequest policy;
  policy.set_policy_rule_type(v1::POLICY_RULE_TYPE_PRE);
  policy.mutable_resource()->set_name("pg1");
  policy.set_statement_type("DELETE");
  auto blocked = decode<v1::DryRunPoliciesResponse>(call("PolicyService/DryRunPolicies", policy, alice()));
  ASSERT_EQ(blocked.results_size(), 2);
  EXPECT_EQ(blocked.results(0), v1::POLICY_TYPE_BLOCK);
  EXPECT_EQ(blocked.results(1), 99);
  policy.set_statement_type("SELECT");
  auto allowed = decode<v1::DryRunPoliciesResponse>(call("PolicyService/DryRunPolicies", policy, alice()));
  EXPECT_EQ(allowed.results(0), v1::POLICY_TYPE_ALLOW);
  policy.set_policy_rule_type(v1::POLICY_RULE_TYPE_UNSPECIFIED);
  EXPECT_EQ(call("PolicyService/DryRunPolicies", policy, alice()).status, 400);
}

TEST_F(DevplaneServer, MfaChallengesPerUser) {
  auto list = [&](HeaderList who) {
    return decode<v1::ListMFAChallengesResponse>(call("MFAService/ListMFAChallenges", v1::ListMFAChallengesRequest(), who));
  };
  auto mine = list(alice());
  ASSERT_EQ(mine.challenges_size(), 1);
  EXPECT_EQ(mine.challenges(0).id(), "m1");
  EXPECT_EQ(mine.challenges(0).status(), v1::MFA_CHALLENGE_STATUS_STARTED);

  v1::UpdateMFAChallengeToFailedRequest failReq;
  failReq.set_challenge_id("m1");
  failReq.set_error_message("Touch ID is only supported on macOS - current OS: linux");
  auto failed = decode<v1::UpdateMFAChallengeToFailedResponse>(
      call("MFAService/UpdateMFAChallengeToFailed", failReq, alice()));
  EXPECT_EQ(failed.challenge().status(), v1::MFA_CHALLENGE_STATUS_FAILED);
  EXPECT_EQ(list(alice()).challenges_size(), 0);
  EXPECT_EQ(server->state().mfaChallenges[0].errorMessage, failReq.error_message());

  struct Case {
    const char* id;
    int status;
  } cases[] = {{"m1", 400}, {"m2", 404}, {"", 400}, {"zz", 404}};  // finished, someone else's, empty, unknown
  for (const auto& c : cases) {
    v1::UpdateMFAChallengeToCompletedRequest req;
    req.set_challenge_id(c.id);
    EXPECT_EQ(call("MFAService/UpdateMFAChallengeToCompleted", req, alice()).status, c.status) << c.id;
  }
}

TEST_F(DevplaneServer, DeviceTrustKeysAreStableP256) {
  auto key = [&](const std::string& device) {
    v1::GetDeviceTrustPrivateKeyRequest req;
    req.set_device_id(device);
    return decode<v1::GetDeviceTrustPrivateKeyResponse>(
        call("DeviceTrustService/GetDeviceTrustPrivateKey", req, alice()));
  };
  auto a = key("A"), again = key("A"), b = key("B");
  EXPECT_EQ(a.key(), again.key());
  EXPECT_NE(a.key(), b.key());
  EXPECT_THAT(a.key(), HasSubstr("-----BEGIN EC PRIVATE KEY-----"));
  BIO* bio = BIO_new_mem_buf(a.key().data(), static_cast<int>(a.key().size()));
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  ASSERT_NE(pkey, nullptr);
  char curve[64] = {};
  size_t len = 0;
  EVP_PKEY_get_utf8_string_param(pkey, "group", curve, sizeof curve, &len);
  EXPECT_STREQ(curve, "prime256v1");
  EVP_PKEY_free(pkey);
  BIO_free(bio);

  auto ssh = decode<v1::GetSSHPrivateKeyResponse>(
      call("AccessService/GetSSHPrivateKey", v1::GetSSHPrivateKeyRequest(), alice()));
  EXPECT_THAT(ssh.key(), HasSubstr("PRIVATE KEY-----"));
}

TEST(DevplaneServerStart, RefusesNonLoopbackAndBusyPorts) {
  for (const char* addr : {"0.0.0.0:0", "192.0.2.1:0"}) {
    auto s = Server::Start(options(addr));
    ASSERT_FALSE(s) << addr;
    EXPECT_THAT(s.error().text(), HasSubstr("non-loopback"));
  }
  EXPECT_FALSE(Server::Start(options("127.0.0.1:0", "0.0.0.0:0")));
  auto first = Server::Start(options());
  ASSERT_TRUE(first);
  auto second = Server::Start(options("127.0.0.1:" + std::to_string((*first)->port())));
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().text(), HasSubstr("failed to listen"));
}

TEST(DevplaneServerStart, SignInPageOverHttps) {
  char dir[] = "/tmp/devplane-cert-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  auto s = Server::Start(options("127.0.0.1:0", "127.0.0.1:0", dir), baseState());
  ASSERT_TRUE(s) << s.error().text();
  auto& server = **s;
  EXPECT_EQ(server.certPath(), std::string(dir) + "/cert.pem");
  EXPECT_THAT(server.webUrl(), ::testing::StartsWith("https://localhost:"));

  auto started = decode<v1::StartAuthResponse>(callProto(server.baseUrl(), "AuthService/StartAuth", v1::StartAuthRequest()));
  std::string pageUrl = server.webUrl() + "/auth/cli?desktop_app_token=" + started.token();
  auto shown = send({"GET", pageUrl, {}, "", server.certPath()});  // verified against the written cert
  ASSERT_EQ(shown.status, 200) << shown.error;
  EXPECT_THAT(shown.body, HasSubstr(started.token()));
  EXPECT_THAT(shown.body, HasSubstr("Approve"));
  EXPECT_THAT(shown.body, HasSubstr("bob@example.com"));

  auto unknown = send({"GET", server.webUrl() + "/auth/cli?desktop_app_token=<script>", {}, "", server.certPath()});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_THAT(unknown.body, ::testing::Not(HasSubstr("<script>")));

  auto approved = send({"POST", server.webUrl() + "/auth/cli",
                        {{"Content-Type", "application/x-www-form-urlencoded"}},
                        "desktop_app_token=" + started.token() + "&user_id=usr-bob&decision=approve", "", true});
  ASSERT_EQ(approved.status, 200) << approved.error;
  EXPECT_THAT(approved.body, HasSubstr("Signed in"));
  EXPECT_EQ(server.session(started.session_id())->userId, "usr-bob");

  auto other = decode<v1::StartAuthResponse>(callProto(server.baseUrl(), "AuthService/StartAuth", v1::StartAuthRequest()));
  auto decide = [&](const std::string& decision) {
    return send({"POST", server.webUrl() + "/auth/cli", {{"Content-Type", "application/x-www-form-urlencoded"}},
                 "desktop_app_token=" + other.token() + "&decision=" + decision, server.certPath()});
  };
  EXPECT_EQ(decide("maybe").status, 400);
  auto denied = decide("deny");
  EXPECT_EQ(denied.status, 200);
  EXPECT_THAT(denied.body, HasSubstr("denied"));
  EXPECT_EQ(server.session(other.session_id())->status, SignInStatus::Denied);
  EXPECT_EQ(decide("approve").status, 409);

  // A second start reuses the certificate a browser may already trust.
  std::string firstCert = server.certPem();
  server.Stop();
  auto again = Server::Start(options("127.0.0.1:0", "127.0.0.1:0", dir));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->certPem(), firstCert);
  (*again)->Stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ombrix::devplane
