/*
 * Runs ControlPlaneClient end to end and checks both sides of each call: the value the caller gets
 * and the request that left. Handlers are registered per RPC path with server.on and must be in
 * place before the call they answer; they decode the protobuf request and often echo parts of it,
 * so that one check on the result also proves what was sent. Most tests share a fixture whose
 * token store feeds both the transport and the client. The final two build their client from
 * settings instead, one through newClient with an API key and one over an in-memory transport.
 */
#include "api/client.h"

#include <gtest/gtest.h>

#include "api/curl_transport.h"
#include "api/fake_connect_server.h"
#include "api/fake_session_store.h"
#include "api/fake_transport.h"
#include "log_capture.h"
#include "api/transports.h"

namespace ombrix::api {
namespace {

using testing::FakeConnectServer;
using testing::FakeResponse;
using testing::FakeSessionStore;
using testing::protoReply;

// Start of each RPC path. With "AccessService/GetAuthStatus" appended it must equal the path
// ConnectClient::Unary builds from base URL, package, service and method, or the handler is not
// found.
const std::string kSvc = "/desktop.api.v1.";

// Answers without touching the network, so results don't depend on the connectivity of the machine
// running the tests.
struct NoInternet : NetworkProbe {
  bool Reachable() override { return false; }
};

// A client on the stored token, talking to a loopback fake control plane.
class ApiClient : public ::testing::Test {
 protected:
  // The body can use the server and the store because members are initialized in declaration order
  // before it runs. The same store object goes to the transport as token source and to the client
  // for session calls, so a test that changes it later affects both.
  ApiClient() {
    store->secrets["token"] = "tok-1";
    ClientConfig cfg;
    // The added slash is harmless: ConnectClient strips trailing slashes from its base URL.
    // Unstripped, the path would begin with two slashes and match no handler.
    cfg.apiUrl = server.url() + "/";
    cfg.webUrl = "https://web.test";
    // The version string given here is the one SendsIdentityHeaders expects in the request header.
    auto transport = std::make_shared<TokenTransport>(std::make_shared<CurlTransport>(), "0.5.5", store,
                                                      std::make_shared<NoInternet>());
    client = std::make_unique<ControlPlaneClient>(transport, false, store, cfg);
  }

  // Builds a new context on each use, so the 15 seconds apply to one call and not to the test as a
  // whole.
  Context ctx() const { return Context::WithTimeout(std::chrono::seconds(15)); }

  // Declared before the client so that it is destroyed after it: members go in reverse order, and
  // the client never outlives the server it talks to.
  FakeConnectServer server;
  std::shared_ptr<FakeSessionStore> store = std::make_shared<FakeSessionStore>();
  std::unique_ptr<ControlPlaneClient> client;
};

// The handler would answer "authenticated", so the false that GetAuthStatus returns below can only
// come from the client side.
TEST_F(ApiClient, NoTokenMeansNoTraffic) {
  // Takes effect on the client that already exists, since its transport holds this same store.
  store->secrets.clear();
  server.on(kSvc + "AccessService/GetAuthStatus", [](const auto&) {
    v1::GetAuthStatusResponse r;
    r.set_is_authenticated(true);
    return protoReply(r);
  });

  auto res = client->GetResource(ctx(), "pg1");
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().contains("secret not found in keyring")) << res.error().text();

  // The missing token that failed GetResource is not an error here: the status call turns it into
  // a plain false.
  auto status = client->GetAuthStatus(ctx());
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_FALSE(*status);

  // Makes the store fail with another text, which must reach the caller instead of the
  // missing-secret one.
  store->tokenError = "token expired";
  auto db = client->GetDbToken(ctx());
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().contains("token expired"));
  // Covers all three calls above: the token is looked up before anything is sent, so a failed
  // lookup costs no request.
  EXPECT_EQ(server.requestCount(), 0u);
}

// The replies carry the Connect code and message "unavailable: down", yet the caller sees a fixed
// text chosen by HTTP status. The comparison is exact, so none of the server's wording may leak
// in. A 401 reads the same as a token missing from the store.
TEST_F(ApiClient, HttpFailuresBecomeKnownTexts) {
  struct Case {
    int status;
    const char* want;
  };
  for (auto c : std::vector<Case>{{401, "secret not found in keyring"}, {404, "not found"}, {503, "internal error"}}) {
    ombrix::testing::LogCapture logs;
    // Registering the same path again replaces the earlier handler. Holding c by reference works
    // because the call finishes within the iteration that owns c.
    server.on(kSvc + "ResourceService/GetResourceByNameV2",
              [&](const auto&) { return testing::connectError(c.status, "unavailable", "down"); });
    auto r = client->GetResource(ctx(), "pg1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
    if (c.status == 503) {
      EXPECT_TRUE(logs.has("Status is not 200: 503"));
    }
  }
  // A 401 on the status call is "not signed in", not a failure.
  server.on(kSvc + "AccessService/GetAuthStatus", [](const auto&) { return FakeResponse{401, "", "", false}; });
  auto status = client->GetAuthStatus(ctx());
  ASSERT_TRUE(status);
  EXPECT_FALSE(*status);
}

TEST_F(ApiClient, SendsIdentityHeaders) {
  server.on(kSvc + "SidecarService/GetSidecarHostnameByName", [](const auto& req) {
    v1::GetSidecarHostnameByNameResponse r;
    // The request parameter is auto, which makes its type dependent; without the template keyword
    // the compiler would read the "<" after "as" as less-than.
    r.set_hostname("sc-" + req.template as<v1::GetSidecarHostnameByNameRequest>().name());
    return protoReply(r);
  });
  auto r = client->GetSidecarHostnameByName(ctx(), "one");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "sc-one");
  auto req = server.requests().at(0);
  // The token comes from the store and the version from the transport's constructor. The test
  // supplies no platform, so that value is the transport's own.
  EXPECT_EQ(req.header("x-ombrix-auth-token"), "tok-1");
  EXPECT_EQ(req.header("x-ombrix-client-version"), "0.5.5");
  EXPECT_EQ(req.header("x-ombrix-client-platform"), "desktop");
}

// The reply also fills fields that the Resource record has no place for, such as linked sidecars,
// the health check and connector priority. They must vanish without disturbing the rest.
TEST_F(ApiClient, ResourceMapping) {
  server.on(kSvc + "ResourceService/GetResourceByNameV2", [](const auto& req) {
    EXPECT_EQ(req.template as<v1::GetResourceByNameV2Request>().name(), "pg1");
    v1::GetResourceByNameV2Response r;
    auto* m = r.mutable_resource();
    m->set_id("r1");
    m->set_name("pg1");
    m->set_hostname("db.internal");
    m->set_technology("postgres");
    m->set_port(5432);
    m->set_provider("aws");
    m->add_linked_sidecars()->set_name("dropped");
    m->mutable_health_check()->set_id("hc");
    for (int i = 0; i < 2; ++i) {
      auto* c = m->add_linked_connectors();
      c->set_id("c" + std::to_string(i));
      c->set_name("conn" + std::to_string(i));
      c->set_hostname("h" + std::to_string(i));
      c->set_listener_port(7000 + i);
      c->set_listener_id("l" + std::to_string(i));
      // Priorities fall as the index rises, 10 then 9. An ascending sort by priority would put c1
      // first, while the expected record has c0 first, as in the reply.
      c->set_priority(10 - i);
    }
    return protoReply(r);
  });
  auto r = client->GetResource(ctx(), "pg1");
  ASSERT_TRUE(r) << r.error().text();
  // The values are positional. "pg1" stands twice because the message's single name fills both
  // Name and DisplayName; the false and the 0 correspond to nothing the reply sets.
  Resource want{"r1", "pg1", "pg1", "db.internal", "postgres", "aws", false, 5432, 0,
                {{"c0", "conn0", "h0", 7000, "l0"}, {"c1", "conn1", "h1", 7001, "l1"}}};
  EXPECT_EQ(*r, want);
}

TEST_F(ApiClient, ListResourcesPages) {
  server.on(kSvc + "ResourceService/ListResourcesV2", [](const auto& req) {
    auto in = req.template as<v1::ListResourcesV2Request>();
    v1::ListResourcesV2Response r;
    // Echoes the request as a resource name, in the form cursor|order|limit. The first call below,
    // with an empty cursor, "asc" and 50, therefore comes back as "|asc|50".
    r.add_resources()->set_name(in.cursor() + "|" + in.order() + "|" + std::to_string(in.limit()));
    // Only a request without a cursor gets metadata, so the second reply shows that an absent
    // metadata message reads as an empty NextCursor, the end of the list.
    if (in.cursor().empty()) r.mutable_metadata()->set_next_cursor("next-1");
    return protoReply(r);
  });
  auto first = client->ListResources(ctx(), "", "asc", 50);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->Resources.at(0).Name, "|asc|50");
  EXPECT_EQ(first->NextCursor, "next-1");
  // An empty order is passed on as it is, with no default put in: the echo is "next-1||50", with
  // nothing between the bars.
  auto second = client->ListResources(ctx(), "next-1", "", 50);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Resources.at(0).DisplayName, "next-1||50");
  EXPECT_EQ(second->NextCursor, "");  // no metadata
}

// The caller passes no limit; the client fills in kECSContainerPageSize. One call fetches one page
// and hands the next cursor back, leaving it to the caller to continue.
TEST_F(ApiClient, EcsContainersComeInPagesOfAThousand) {
  server.on(kSvc + "ResourceService/ListECSContainers", [](const auto& req) {
    auto in = req.template as<v1::ListECSContainersRequest>();
    v1::ListECSContainersResponse r;
    // Produces as many containers as the request asks for, so the size of the page returned
    // measures the limit sent. The last one is numbered 999, hence "task-999" below.
    for (int i = 0; i < in.limit(); ++i) {
      auto* c = r.add_containers();
      c->set_id("dropped");
      c->set_resource_id(in.resource_id());
      c->set_cluster_arn("cluster");
      c->set_service_name("svc");
      c->set_task_arn("task-" + std::to_string(i));
      c->set_container_arn("carn");
      c->set_container_name("app");
      c->set_runtime_id("rt");
    }
    // Appends a plus to the incoming cursor: "c" comes back as "c+", which shows both that the
    // cursor was sent and that the answer's cursor was read.
    r.mutable_metadata()->set_next_cursor(in.cursor() + "+");
    return protoReply(r);
  });
  auto page = client->ListECSContainers(ctx(), "res-1", "c", "desc");
  ASSERT_TRUE(page) << page.error().text();
  ASSERT_EQ(page->Containers.size(), 1000u);
  EXPECT_EQ(page->Containers[999], (ECSContainer{"res-1", "cluster", "svc", "task-999", "carn", "app", "rt"}));
  EXPECT_EQ(page->NextCursor, "c+");
  auto sent = server.requests().at(0).as<v1::ListECSContainersRequest>();
  EXPECT_EQ(sent.limit(), 1000);
  EXPECT_EQ(sent.order(), "desc");
}

// The account is a protobuf oneof, which holds the id or the name but never both. The id wins when
// both are given, the name is used only when the id is empty, and with neither the request still
// goes out with no account set.
TEST_F(ApiClient, S3AccessForAccountSetsOneOf) {
  struct Case {
    const char* id;
    const char* name;
    v1::ListConnectorS3AccessForAccountRequest::AccountCase want;
  };
  using R = v1::ListConnectorS3AccessForAccountRequest;
  std::vector<Case> cases = {{"123", "prod", R::kAwsAccountId},
                             {"", "prod", R::kAwsAccountName},
                             {"123", "", R::kAwsAccountId},
                             {"", "", R::ACCOUNT_NOT_SET}};
  server.on(kSvc + "ResourceService/ListConnectorS3AccessForAccount", [](const auto&) {
    v1::ListConnectorS3AccessForAccountResponse r;
    for (int i = 0; i < 2; ++i) {
      auto* a = r.add_s3_connector_accesses();
      a->set_connector_id("c" + std::to_string(i));
      a->set_connector_name("n");
      a->set_connector_hostname("h");
      // Ports are 443 and 444, so the check on element 1 also shows that the second entry was
      // mapped from its own message.
      a->set_connector_port(443 + i);
    }
    return protoReply(r);
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    auto r = client->ListConnectorS3AccessForAccount(ctx(), cases[i].id, cases[i].name);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->at(1), (ConnectorS3Access{"c1", "n", "h", 444}));
    // Each case sends exactly one request, so request i belongs to case i. A retry or an extra
    // call would shift the pairing.
    auto sent = server.requests().at(i).as<R>();
    EXPECT_EQ(sent.account_case(), cases[i].want) << i;
    if (cases[i].want == R::kAwsAccountId) {
      EXPECT_EQ(sent.aws_account_id(), cases[i].id);
    }
    if (cases[i].want == R::kAwsAccountName) {
      EXPECT_EQ(sent.aws_account_name(), cases[i].name);
    }
  }
}

TEST_F(ApiClient, S3AccessForBucket) {
  server.on(kSvc + "ResourceService/ListConnectorS3Access", [](const auto& req) {
    v1::ListConnectorS3AccessResponse r;
    auto* a = r.add_s3_connector_accesses();
    // Returns the bucket name as the connector id, so a single comparison covers the outgoing
    // field and the mapping of the answer.
    a->set_connector_id(req.template as<v1::ListConnectorS3AccessRequest>().s3_bucket_name());
    return protoReply(r);
  });
  auto r = client->ListConnectorS3Access(ctx(), "bucket-a");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->at(0).ConnectorID, "bucket-a");
}

TEST_F(ApiClient, EvaluateRuleTypes) {
  server.on(kSvc + "PolicyService/DryRunPolicies", [](const auto& req) {
    v1::DryRunPoliciesResponse r;
    // Casts the number of the rule type to a policy type, so the name that comes back reveals
    // which number was sent. A session rule returns as POLICY_TYPE_ALLOW because the two enums
    // share that value.
    r.add_results(static_cast<v1::PolicyType>(req.template as<v1::DryRunPoliciesRequest>().policy_rule_type()));
    return protoReply(r);
  });
  struct Case {
    const char* name;
    const char* result;  // nullptr: refused
  };
  // Names must match in full: the short form "pre" is refused, and so are the empty string and the
  // unspecified type, although the latter follows the naming pattern of the accepted ones.
  std::vector<Case> cases = {{"POLICY_RULE_TYPE_SESSION", "POLICY_TYPE_ALLOW"},
                             {"POLICY_RULE_TYPE_PRE", "POLICY_TYPE_BLOCK"},
                             {"POLICY_RULE_TYPE_POST", "POLICY_TYPE_REWRITE"},
                             {"POLICY_RULE_TYPE_UNSPECIFIED", nullptr},
                             {"pre", nullptr},
                             {"", nullptr}};
  // Counts accepted cases only. It is compared after each case, so a refused rule type must fail
  // before any traffic; after all six it stands at 3.
  size_t sent = 0;
  for (const auto& c : cases) {
    policyengine::RequestPolicyEvaluationInput in;
    in.PolicyRuleType = c.name;
    auto r = client->Evaluate(ctx(), in);
    if (c.result) {
      ++sent;
      ASSERT_TRUE(r) << c.name << ": " << r.error().text();
      EXPECT_EQ(*r, std::vector<std::string>{c.result});
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), "invalid policy rule type");
    }
    EXPECT_EQ(server.requestCount(), sent) << c.name;
  }
}

// Follows one evaluation both ways: which input fields reach the wire, and how a list of policy
// types becomes names. The answer keeps its order and its duplicates.
TEST_F(ApiClient, EvaluateRequestAndAnswer) {
  server.on(kSvc + "PolicyService/DryRunPolicies", [](const auto&) {
    v1::DryRunPoliciesResponse r;
    r.add_results(v1::POLICY_TYPE_MASK);
    r.add_results(v1::POLICY_TYPE_MASK);
    // No name belongs to this value. Protobuf keeps unknown enum numbers when parsing, and the
    // client reports it as the decimal text "9" rather than dropping it or failing.
    r.add_results(static_cast<v1::PolicyType>(9));
    r.add_results(v1::POLICY_TYPE_UNSPECIFIED);
    return protoReply(r);
  });
  policyengine::RequestPolicyEvaluationInput in;
  in.PolicyRuleType = "POLICY_RULE_TYPE_PRE";
  in.ClientIPAddress = "10.0.0.1";
  in.ClientTLS = true;
  in.StatementType = "SELECT";
  in.DbName = "app";
  in.SchemaPaths = {"public"};
  in.TablePaths = {"public.users", "public.orders"};
  // Set here to show that it stays behind: the request is expected to carry no column tags.
  in.ColumnTags = {"pii"};
  in.ColumnName = "email";
  in.ColumnPath = "public.users.email";
  in.DataLabel = "email";
  in.Resource = {"r1", "pg1", "postgres", "db.internal", 5432};
  // Only the port is filled in, with a value different from the resource's 5432, so mixing up the
  // two sub-messages would show.
  in.Datastore.Port = 6543;
  in.AWS.EC2.Tags = {"a", "b"};
  in.TableName = "not sent";

  auto r = client->Evaluate(ctx(), in);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, (std::vector<std::string>{"POLICY_TYPE_MASK", "POLICY_TYPE_MASK", "9", "POLICY_TYPE_UNSPECIFIED"}));

  auto sent = server.requests().at(0).as<v1::DryRunPoliciesRequest>();
  EXPECT_EQ(sent.policy_rule_type(), v1::POLICY_RULE_TYPE_PRE);
  EXPECT_EQ(sent.client_ip_address(), "10.0.0.1");
  EXPECT_TRUE(sent.client_tls());
  EXPECT_EQ(sent.statement_type(), "SELECT");
  EXPECT_EQ(sent.db_name(), "app");
  EXPECT_EQ(sent.schema_paths_size(), 1);
  EXPECT_EQ(sent.table_paths(1), "public.orders");
  EXPECT_EQ(sent.column_tags_size(), 0);
  EXPECT_EQ(sent.column_name(), "email");
  EXPECT_EQ(sent.column_path(), "public.users.email");
  EXPECT_EQ(sent.data_label(), "email");
  EXPECT_EQ(sent.resource().port(), 5432);
  EXPECT_EQ(sent.resource().hostname(), "db.internal");
  EXPECT_EQ(sent.datastore().port(), 6543);
  EXPECT_EQ(sent.aws().ec2().tags_size(), 2);
  // Empty sub-messages are still sent; the unused ones are not.
  EXPECT_TRUE(sent.has_datastore());
  EXPECT_TRUE(sent.has_connector());
  EXPECT_TRUE(sent.has_space());
  EXPECT_TRUE(sent.has_aws());
  EXPECT_TRUE(sent.aws().has_account());
  EXPECT_TRUE(sent.aws().has_ecs());
  EXPECT_FALSE(sent.has_sidecar());
  EXPECT_EQ(sent.columns_size(), 0);
  EXPECT_EQ(sent.application_name(), "");
  EXPECT_EQ(sent.sidecar_id(), "");
}

TEST_F(ApiClient, AccessCalls) {
  server.on(kSvc + "AccessService/GetDatbaseCredentials", [](const auto&) {
    v1::GetDatbaseCredentialsResponse r;
    r.set_username("u");
    r.set_password("p");
    r.set_hashed_password("h");
    // Seconds and nanoseconds are joined into one count: 1700000000 times 1,000,000,000, plus 5.
    // The check below needs ExpiresAt to keep nanosecond resolution, or the final 5 would be lost.
    r.mutable_expires_at()->set_seconds(1700000000);
    r.mutable_expires_at()->set_nanos(5);
    return protoReply(r);
  });
  server.on(kSvc + "AccessService/GetSSHPrivateKey", [](const auto&) {
    v1::GetSSHPrivateKeyResponse r;
    // The explicit length keeps the zero byte. Built from the literal alone, the string would end
    // after "k", and the test could not tell whether the key passes through as raw bytes.
    r.set_key(std::string("k\0ey", 4));
    return protoReply(r);
  });
  server.on(kSvc + "AccessService/GetAuthenticatedUser", [](const auto&) {
    v1::GetAuthenticatedUserResponse r;
    r.mutable_user()->set_email("a@b.c");
    return protoReply(r);
  });
  server.on(kSvc + "DeviceTrustService/GetDeviceTrustPrivateKey", [](const auto& req) {
    v1::GetDeviceTrustPrivateKeyResponse r;
    r.set_key("pem-for-" + req.template as<v1::GetDeviceTrustPrivateKeyRequest>().device_id());
    r.set_id("ignored");
    return protoReply(r);
  });
  server.on(kSvc + "SidecarService/GetConnectorTLSCertCABundle", [](const auto& req) {
    v1::GetConnectorTLSCertCABundleResponse r;
    // A protobuf message with no field set serializes to zero bytes, so an empty body proves that
    // the client sent no connector id.
    r.set_tls_cert_ca_bundle(req.body.empty() ? "bundle" : "connector id was sent");
    return protoReply(r);
  });

  auto db = client->GetDbToken(ctx());
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(db->Username, "u");
  EXPECT_EQ(db->Password, "p");
  EXPECT_EQ(db->HashedPassword, "h");
  EXPECT_EQ(db->ExpiresAt.time_since_epoch().count(), 1700000000'000000005LL);
  // value() throws when the call failed, so these one-line checks fail the test on an error as
  // well as on a wrong value.
  EXPECT_EQ(client->GetSshKey(ctx()).value(), std::string("k\0ey", 4));
  EXPECT_EQ(client->GetAuthenticatedUser(ctx()).value().email(), "a@b.c");
  EXPECT_EQ(client->GetDeviceTrustPrivateKey(ctx(), "SN1").value(), "pem-for-SN1");
  EXPECT_EQ(client->GetConnectorTLSCertCABundle(ctx()).value(), "bundle");
}

// These four calls cap the caller's deadline at kOwnTimeout. The cap is visible in the timeout
// header, which holds the milliseconds left at the moment of sending.
TEST_F(ApiClient, OwnTenSecondLimit) {
  server.on(kSvc + "SettingsService/GetServerTLSConfig", [](const auto&) {
    v1::GetServerTLSConfigResponse r;
    r.set_tls_config("insecure-skip-verify");
    return protoReply(r);
  });
  server.on(kSvc + "MFAService/ListMFAChallenges", [](const auto&) {
    v1::ListMFAChallengesResponse r;
    r.add_challenges()->set_id("ch1");
    // Has a status but no id. It must still be counted, as the client returns the challenges
    // without filtering them.
    r.add_challenges()->set_status(v1::MFA_CHALLENGE_STATUS_STARTED);
    return protoReply(r);
  });
  server.on(kSvc + "MFAService/UpdateMFAChallengeToCompleted",
            [](const auto&) { return protoReply(v1::UpdateMFAChallengeToCompletedResponse{}); });
  server.on(kSvc + "MFAService/UpdateMFAChallengeToFailed",
            [](const auto&) { return protoReply(v1::UpdateMFAChallengeToFailedResponse{}); });

  // Far above the cap, while the background context used for the challenge list has no deadline at
  // all. Both must end up at ten seconds.
  auto longer = Context::WithTimeout(std::chrono::minutes(5));
  EXPECT_EQ(client->GetServerTLSConfig(longer).value(), "insecure-skip-verify");
  auto challenges = client->ListMFAChallenges(Context::Background());
  ASSERT_TRUE(challenges);
  ASSERT_EQ(challenges->size(), 2u);
  EXPECT_EQ((*challenges)[0].id(), "ch1");
  EXPECT_TRUE(client->UpdateMFAChallengeToCompleted(longer, "ch1"));
  EXPECT_TRUE(client->UpdateMFAChallengeToFailed(longer, "ch1", "denied"));

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  for (const auto& r : reqs) {
    // Some of the ten seconds has passed by the time the header is written, so the exact number
    // varies. At most 10000 proves the cap; more than 5000 leaves room for a slow machine and
    // still rules out a much shorter limit.
    int ms = std::stoi(r.header("connect-timeout-ms"));
    EXPECT_GT(ms, 5000) << r.target;
    EXPECT_LE(ms, 10000) << r.target;
  }
  // Index 3 is the last of the four calls, since requests are recorded in the order they were
  // made.
  auto failed = reqs[3].as<v1::UpdateMFAChallengeToFailedRequest>();
  EXPECT_EQ(failed.challenge_id(), "ch1");
  EXPECT_EQ(failed.error_message(), "denied");

  // A shorter caller limit wins.
  ASSERT_TRUE(client->GetServerTLSConfig(Context::WithTimeout(std::chrono::seconds(2))));
  EXPECT_LE(std::stoi(server.requests().back().header("connect-timeout-ms")), 2000);
}

TEST_F(ApiClient, ContinueAuth) {
  struct Case {
    const char* status;
    bool withExpiry;
    int64_t seconds;
    int32_t nanos;
    const char* wantExpiry;
  };
  // An absent expiry on a finished sign-in becomes the Unix epoch, not an empty text. Fractions
  // lose their trailing zeros: 120000000 nanoseconds print as ".12", 1 as ".000000001", and 0
  // prints no fraction. The pending case has an expiry in the reply but must yield none.
  std::vector<Case> cases = {
      {"success", false, 0, 0, "1970-01-01T00:00:00Z"},
      {"success", true, 1718445600, 0, "2024-06-15T10:00:00Z"},
      {"success", true, 1718445600, 120000000, "2024-06-15T10:00:00.12Z"},
      {"expired", true, 1718445600, 1, "2024-06-15T10:00:00.000000001Z"},
      {"pending", true, 1718445600, 0, ""},
  };
  for (const auto& c : cases) {
    // Registered anew for each case because the reply depends on c, which is valid only during
    // this iteration.
    server.on(kSvc + "AuthService/ContinueAuth", [&](const auto& req) {
      EXPECT_EQ(req.template as<v1::ContinueAuthRequest>().session_id(), "sess-1");
      EXPECT_EQ(req.header("x-ombrix-auth-token"), "");  // sign-in calls carry no identity
      v1::ContinueAuthResponse r;
      r.set_status(c.status);
      r.set_token("tok-new");
      auto* u = r.mutable_user();
      u->set_id("u1");
      u->set_org_id("o1");
      u->set_username("dropped");
      u->set_email("a@b.c");
      u->set_first_name("Ada");
      u->set_last_name("L");
      // Calling mutable_expires_at would create the sub-message even with zero values, so the case
      // without an expiry must not touch it.
      if (c.withExpiry) {
        r.mutable_expires_at()->set_seconds(c.seconds);
        r.mutable_expires_at()->set_nanos(c.nanos);
      }
      return protoReply(r);
    });
    auto p = client->ContinueAuth(ctx(), "sess-1");
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->Status, c.status);
    EXPECT_EQ(p->ExpiresAt, c.wantExpiry) << c.status;
    // The handler sends a token and a user whatever the status, so the empty fields here are the
    // client's doing: it passes them on only for the finished states, "success" and "expired".
    if (std::string(c.status) == "pending") {
      EXPECT_EQ(p->Token, "");
      EXPECT_EQ(p->User, ipc::User{});
    } else {
      EXPECT_EQ(p->Token, "tok-new");
      EXPECT_EQ(p->User, (ipc::User{"u1", "o1", "Ada", "L", "a@b.c"}));
    }
  }
}

TEST_F(ApiClient, SignInCallsReturnTheConnectError) {
  store->secrets.clear();  // sign-in needs no token
  server.on(kSvc + "AuthService/StartAuth",
            [](const auto&) { return testing::connectError(401, "unauthenticated", "sign-in disabled"); });
  auto r = client->StartAuth(ctx());
  ASSERT_FALSE(r);
  // Unlike the 401 in HttpFailuresBecomeKnownTexts, this one keeps the server's code and message,
  // because sign-in runs over its own transport, which does no error translation.
  EXPECT_EQ(r.error().text(), "unauthenticated: sign-in disabled");

  server.on(kSvc + "AuthService/StartAuth", [](const auto&) {
    v1::StartAuthResponse resp;
    resp.set_session_id("s");
    resp.set_token("t");
    return protoReply(resp);
  });
  auto ok = client->StartAuth(ctx());
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->SessionID, "s");
  EXPECT_EQ(ok->Token, "t");
  // Sign-in must work before any token exists, so neither the failed nor the successful call may
  // ask the store for one.
  EXPECT_EQ(store->tokenReads, 0);
}

// No handler is registered: logging out is passed to the session store, whose counter records it.
TEST_F(ApiClient, LogoutGoesToTheStore) {
  EXPECT_TRUE(client->Logout());
  EXPECT_EQ(store->logouts, 1);
  EXPECT_FALSE(client->IsUsingApiKey());
}

TEST(ApiClientSetup, ApiKeyClient) {
  FakeConnectServer server;
  server.on(kSvc + "AccessService/GetAuthStatus", [](const auto&) {
    v1::GetAuthStatusResponse r;
    r.set_is_authenticated(true);
    return protoReply(r);
  });
  auto store = std::make_shared<FakeSessionStore>();
  Settings s;
  s.apiUrl = server.url();
  s.webUrl = "https://web.test";
  // A loopback address, so that a connectivity probe, should one run, stays on this machine.
  s.probeAddr = "127.0.0.1:9";
  // A non-empty key makes newClient choose the API key transport. The store is still handed over,
  // but the checks below show that its token is neither read nor sent.
  ControlPlaneClient client = newClient(store, "key-1", s);
  EXPECT_TRUE(client.IsUsingApiKey());
  auto r = client.GetAuthStatus(Context::WithTimeout(std::chrono::seconds(10)));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(*r);
  auto req = server.requests().at(0);
  EXPECT_EQ(req.header("x-api-key"), "key-1");
  EXPECT_EQ(req.header("x-ombrix-auth-token"), "");
  EXPECT_EQ(store->tokenReads, 0);
}

TEST(ApiClientSetup, DevModeAddresses) {
  // Stands in for the environment lookup, so the process environment is neither read nor changed.
  // Every name but one yields null, meaning unset, which leaves the other settings at their
  // development defaults.
  auto devEnv = [](const char* name) -> const char* {
    return std::string_view(name) == "X_OMBRIX_ENV" ? "dev" : nullptr;
  };
  Settings dev = loadSettings(devEnv);
  ClientConfig cfg = ClientConfig::FromSettings(dev);
  EXPECT_EQ(cfg.apiUrl, "http://localhost:8089");
  EXPECT_EQ(cfg.webUrl, "https://localhost:3000");

  // Traffic is captured in memory: nothing is sent to port 8089.
  auto transport = std::make_shared<testing::FakeTransport>(
      [](const HttpRequest&) { return testing::FakeTransport::proto(v1::GetServerTLSConfigResponse{}); });
  ControlPlaneClient client(transport, true, std::make_shared<FakeSessionStore>(), cfg);
  ASSERT_TRUE(client.GetServerTLSConfig(Context::Background()));
  // The whole URL is compared, which pins the joining of the base address, the protobuf package,
  // the service and the method.
  EXPECT_EQ(transport->requests().at(0).url,
            "http://localhost:8089/desktop.api.v1.SettingsService/GetServerTLSConfig");
}

}  // namespace
}  // namespace ombrix::api
