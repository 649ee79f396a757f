// The agent's handlers against the development control plane, in process.
#include "agent/service/server.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "agent/auth_session_store.h"
#include "api/curl_transport.h"
#include "auth/keys.h"
#include "core/base64.h"
#include "core/settings.h"
#include "credentials/roles.h"
#include "credentials/ssh_key_file.h"
#include "devplane/server.h"
#include "ipc/methods.h"
#include "sidecars/common/tcp_server.h"
#include "temp_home.h"

namespace ombrix::agent::service {
namespace {

using namespace std::chrono_literals;

// Each resource serves one case: pg1 has two connectors so a name can pick one, lonely has none,
// and bucket, dyn and odd are reachable but refused for their technology. In the listing only odd
// is dropped.
const char* kState = R"(
users:
  - id: u1
    org_id: org-7
    username: ada
    email: ada@example.com
    first_name: Ada
    last_name: Lovelace
database_credentials:
  username: dbuser
  password: dbpass
  hashed_password: hashed
resources:
  - name: pg1
    technology: postgres
    hostname: db.internal
    port: 5432
    linked_connectors:
      - {id: c1, name: conn-a, hostname: 127.0.0.1, listener_port: 7001}
      - {id: c2, name: conn-b, hostname: "::1", listener_port: 7002}
  - name: rs1
    technology: redshift
    linked_connectors: [{id: c1, name: conn-a, hostname: 127.0.0.1, listener_port: 7001}]
  - name: lonely
    technology: postgres
  - name: bucket
    technology: s3
    linked_connectors: [{id: c1, name: conn-a, hostname: 127.0.0.1, listener_port: 7001}]
  - name: dyn
    technology: dynamodb
    linked_connectors: [{id: c1, name: conn-a, hostname: 127.0.0.1, listener_port: 7001}]
  - name: odd
    technology: snowflake
    linked_connectors: [{id: c1, name: conn-a, hostname: 127.0.0.1, listener_port: 7001}]
)";

// Listens like a real proxy, so port choice sees the port as taken.
struct FakeSidecar : sidecars::Sidecar {
  // Points at the fixture's counter. The server is a local of the test body and goes away before
  // the fixture, so the pointer stays valid for as long as a proxy can be stopped.
  int* stops;
  std::unique_ptr<sidecars::TcpServer> listener;
  FakeSidecar(int* s, std::unique_ptr<sidecars::TcpServer> l) : stops(s), listener(std::move(l)) {}
  // Closes the real listener as well as counting, so the port is released when the connection
  // manager disconnects.
  Status Stop() override {
    ++*stops;
    listener->Stop();
    return {};
  }
};

// Gives each test its own home directory, control plane and secret store. The test and its servers
// share the auth object, so a value stored by a handler can be read back directly, and a token
// stored by the test is seen by the server.
class AgentServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Goes first: the objects made afterwards look for their files under the home directory, and
    // the tests read those files back from the temporary one.
    home.apply();
    auto dp = devplane::Server::Start({}, {});
    ASSERT_TRUE(dp) << dp.error().text();
    plane = std::move(*dp);
    ASSERT_TRUE(plane->loadStateYaml(kState));
    auth = std::make_shared<auth::Auth>("ombrix-test", true);
  }

  // An empty apiUrl means the fixture's control plane; a test passes another address to get one
  // that does not answer. No test here calls StartRpcServer, so nothing serves the socket and one
  // test can make two servers.
  std::shared_ptr<Server> makeServer(bool headless = true, std::string apiUrl = "") {
    Settings s = settings();
    s.apiUrl = apiUrl.empty() ? plane->baseUrl() : apiUrl;
    auto api =
        std::make_shared<api::ControlPlaneClient>(api::newClient(std::make_shared<agent::AuthSessionStore>(auth), "", s));
    ServerDeps d;
    d.apiClient = api;
    d.authClient = auth;
    d.credClient = std::make_shared<credentials::CredentialFetcher>(
        std::make_shared<credentials::CredentialSourceOf<api::ControlPlaneClient>>(api),
        std::make_shared<credentials::SecretStoreOf<auth::Auth>>(auth), 5s);
    d.telemetry = std::make_shared<agent::Telemetry>(agent::Telemetry::New("0.5.5"));
    d.updateService = std::make_shared<agent::Update>("0.5.5", "http://127.0.0.1:9/desktop-app/VERSION",
                                                      std::make_shared<api::CurlTransport>());
    d.version = "0.5.5";
    d.headless = headless;
    // Only postgres has a factory, which is enough because redshift uses it too. The request is
    // recorded before the listen attempt, so the size of proxyRequests counts attempts, including
    // any whose port could not be bound.
    d.proxies["postgres"] = [this](const sidecars::SidecarRequest& p) -> Result<std::unique_ptr<sidecars::Sidecar>> {
      proxyRequests.push_back(p);
      auto l = sidecars::TcpServer::Listen(p.listenAddress, p.network,
                                           [](std::shared_ptr<sidecars::Stream>, sidecars::Session&) {}, "x");
      if (!l) return fail(l.error());
      return std::make_unique<FakeSidecar>(&stops, std::move(*l));
    };
    // Sleeping moves the fake clock instead of waiting. sleep and now must be replaced together:
    // with the real clock in now, the polls would spin without delay until 30 real seconds had
    // passed.
    d.sleep = [this](std::chrono::milliseconds ms) { fakeNow += ms; };
    d.now = [this] { return fakeNow; };
    auto srv = Server::New(std::move(d));
    EXPECT_TRUE(srv) << srv.error().text();
    return *srv;
  }

  // Stores a token straight into the secret store, without StartAuth and ContinueAuth. Only the
  // token and a far-off expiry are set, so the organisation, email and keys are still absent and a
  // handler has to obtain them.
  void signIn() {
    ASSERT_TRUE(auth->SetSecret(auth::keys::Token, plane->issueToken("u1")));
    ASSERT_TRUE(auth->SetSecret(auth::keys::TokenExpiresAt, "2999-01-01T00:00:00Z"));
  }

  testing::TempHome home;
  std::unique_ptr<devplane::Server> plane;
  std::shared_ptr<auth::Auth> auth;
  std::vector<sidecars::SidecarRequest> proxyRequests;
  int stops = 0;
  // Starts at zero, so time_since_epoch is exactly the total time slept.
  std::chrono::steady_clock::time_point fakeNow{};
};

TEST_F(AgentServer, RegistersExactlyTheMethodTable) {
  auto srv = makeServer();
  std::set<std::string> registered, table;
  // Comparing full sets catches both a method in the table without a handler and a handler missing
  // from the table. The names in kMethods lack the service prefix, so it is added before
  // comparing.
  for (const auto& m : srv->registry()->Methods()) registered.insert(m.Method);
  for (auto name : kMethods) table.insert(kServicePrefix + std::string(name));
  EXPECT_EQ(registered, table);
}

TEST_F(AgentServer, OrgIdFallsBackToTheControlPlaneAndNeverFails) {
  // Nothing is expected to listen on this port, so the lookup fails and the handler answers with
  // an empty id instead of an error.
  auto unreachable = makeServer(true, "http://127.0.0.1:9");
  auto r = unreachable->GetOrgId();
  EXPECT_EQ(r.OrgId, "");

  auto srv = makeServer();
  signIn();
  ASSERT_TRUE(srv->SetUser({"u1", "org-ignored", "Ada", "Lovelace", "ada@example.com"}));
  EXPECT_FALSE(auth->GetOrgId());  // SetUser never stores the organisation
  // org-7 is the org_id of u1 in kState. Getting it rather than org-ignored shows that the answer
  // came from the control plane through the token.
  EXPECT_EQ(srv->GetOrgId().OrgId, "org-7");
  EXPECT_EQ(auth->GetSecret(auth::keys::UserName).value_or(""), "Ada Lovelace");
}

TEST_F(AgentServer, ContinueAuthTimesOutOnAPendingSession) {
  auto srv = makeServer();
  auto started = srv->StartAuth();
  ASSERT_TRUE(started) << started.error().text();
  // The session is never approved, so each poll finds it pending until the deadline. The fake
  // clock must then stand at 30 seconds or more, which shows that the waiting went through the
  // injected sleep, and no token may have been stored.
  auto st = srv->ContinueAuth(started->SessionID);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "login timed out after 30 seconds");
  EXPECT_GE(fakeNow.time_since_epoch(), 30s);
  EXPECT_FALSE(auth->GetToken());
}

TEST_F(AgentServer, ContinueAuthStoresTheSignInAndRunsTheChain) {
  auto srv = makeServer();
  auto started = srv->StartAuth();
  ASSERT_TRUE(started);
  // Approval comes before ContinueAuth because that call blocks while it polls; nothing else in
  // this test could approve the session meanwhile.
  ASSERT_TRUE(plane->approve(started->SessionID, "u1"));
  ASSERT_TRUE(srv->ContinueAuth(started->SessionID));
  EXPECT_TRUE(auth->GetToken());
  EXPECT_EQ(auth->GetEmail().value_or(""), "ada@example.com");
  EXPECT_EQ(auth->GetOrgId().value_or(""), "org-7");
  // No AWS files in this home: they are created, and the keys still arrive.
  EXPECT_EQ(auth->GetDatabaseCredentials()->Username, "dbuser");
  EXPECT_TRUE(auth->GetSecret(auth::keys::SSHKey));
  EXPECT_TRUE(auth->GetSecret(auth::keys::DeviceTrustPrivateKey));
  // The password from database_credentials in kState is what ends up in the AWS credentials file,
  // so finding it proves that the chain fetched the credentials and wrote them out.
  EXPECT_NE(testing::readFile(home.home() + "/.aws/credentials").find("dbpass"), std::string::npos);
  EXPECT_NE(testing::readFile(home.home() + "/.aws/config").find("[profile ombrix]"), std::string::npos);
}

// A credentials file without a config (a user of the AWS tools who never set a region) must not
// cost the keys until the next round.
TEST_F(AgentServer, LoggedInWithoutAnAwsConfigFetchesTheKeysAndLogoutTakesBackWhatItWrote) {
  auto srv = makeServer();
  signIn();
  std::filesystem::create_directories(home.home() + "/.aws");
  const std::string mine = "[default]\naws_access_key_id = x\n";
  // The temporary stream is closed at the end of the statement, so the text is on disk before
  // LoggedIn reads the file.
  std::ofstream(home.home() + "/.aws/credentials") << mine;
  ASSERT_TRUE(srv->LoggedIn());
  EXPECT_TRUE(auth->GetSecret(auth::keys::DeviceTrustPrivateKey));
  auto keyFile = credentials::GetSshPrivateKeyFilePath(false);
  ASSERT_TRUE(keyFile);
  ASSERT_TRUE(std::filesystem::exists(*keyFile));

  ::testing::internal::CaptureStdout();
  auto out = srv->Logout();
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_FALSE(auth->GetToken());
  EXPECT_FALSE(std::filesystem::exists(*keyFile));
  // The user's own file must come back byte for byte, while the config, which did not exist before
  // LoggedIn, must hold nothing. Comparing whole contents also catches a stray blank line left by
  // the removal.
  EXPECT_EQ(testing::readFile(home.home() + "/.aws/credentials"), mine);
  EXPECT_EQ(testing::readFile(home.home() + "/.aws/config"), "");
}

TEST_F(AgentServer, LoggedInFillsEverythingAndTheDeviceSignatureVerifies) {
  auto srv = makeServer();
  signIn();
  std::filesystem::create_directories(home.home() + "/.aws");
  // Both files already hold a section of the user's, so here the ombrix sections are added to
  // existing files instead of new ones.
  std::ofstream(home.home() + "/.aws/credentials") << "[default]\naws_access_key_id = x\n";
  std::ofstream(home.home() + "/.aws/config") << "[default]\nregion = eu-west-1\n";
  ASSERT_TRUE(srv->LoggedIn());
  auto creds = srv->GetDatabaseCredentials();
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->Username, "dbuser");
  std::string awsCreds = testing::readFile(home.home() + "/.aws/credentials");
  EXPECT_NE(awsCreds.find("[ombrix]"), std::string::npos);
  EXPECT_NE(awsCreds.find("dbpass"), std::string::npos);
  EXPECT_NE(testing::readFile(home.home() + "/.aws/config").find("[profile ombrix]"), std::string::npos);
  struct stat st{};
  auto keyFile = credentials::GetSshPrivateKeyFilePath(false);
  ASSERT_TRUE(keyFile);
  ASSERT_EQ(::stat(keyFile->c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries. ssh refuses a private key that
  // group or others can read, so the mode has to be exactly 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto signedInfo = srv->GetSignedDeviceInfo();
  ASSERT_TRUE(signedInfo) << signedInfo.error().text();
  auto pem = auth->GetSecret(auth::keys::DeviceTrustPrivateKey);
  ASSERT_TRUE(pem);
  // The BIO reads from the string's memory without copying it, so pem has to stay alive until the
  // key is parsed. The private key also contains the public half, which is all that verification
  // needs.
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_TRUE(key);
  // A signature that is not valid base64 becomes an empty string and fails the verification below.
  std::string sig = base64Decode(signedInfo->Signature).value_or("");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key), 1);
  // Verifies over the exact bytes of DeviceInfo as returned; parsing and re-serialising them first
  // could change the bytes and break the signature. The call gives 1 only for a match, and 0 or a
  // negative value otherwise, so the result is compared with 1.
  int ok = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(signedInfo->DeviceInfo.data()),
                            signedInfo->DeviceInfo.size());
  EXPECT_EQ(ok, 1);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
}

TEST_F(AgentServer, LoggedInStopsAtTheFirstFailingStep) {
  auto srv = makeServer();
  signIn();
  // AWS files that are there but cannot be read as INI end the chain before the keys.
  std::filesystem::create_directories(home.home() + "/.aws");
  // The section header is never closed, so parsing fails. The checks below fix the order of the
  // chain: database credentials are stored before the AWS files are touched, and the SSH key comes
  // after them. The unreadable file must be left as it was.
  std::ofstream(home.home() + "/.aws/credentials") << "[broken\n";
  auto st = srv->LoggedIn();
  ASSERT_FALSE(st);
  EXPECT_EQ(auth->GetDatabaseCredentials()->Username, "dbuser");  // earlier steps keep their effect
  EXPECT_FALSE(auth->GetSecret(auth::keys::SSHKey));
  EXPECT_EQ(testing::readFile(home.home() + "/.aws/credentials"), "[broken\n");
}

TEST_F(AgentServer, QuitRunsTheTrayQuitOnceAndNeverInHeadless) {
  // Both servers count into the same variable, so the final 1 covers three calls: none from the
  // headless server, one from the first tray Quit and none from the second.
  int quits = 0;
  auto headless = makeServer(true);
  headless->SetQuitHandler([&] { ++quits; });
  EXPECT_FALSE(headless->Quit());
  auto tray = makeServer(false);
  tray->SetQuitHandler([&] { ++quits; });
  EXPECT_FALSE(tray->Quit());
  EXPECT_FALSE(tray->Quit());
  EXPECT_EQ(quits, 1);
}

TEST_F(AgentServer, ConnectsAndDisconnectsProxies) {
  auto srv = makeServer();
  signIn();
  auto& cm = srv->connections();
  ConnectResourceRequest req;
  req.ResourceName = "pg1";
  req.TLSConfig = "disabled";
  auto first = cm.ConnectResource(req);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_FALSE(first->AlreadyConnected);
  // The same request again returns the open connection: same port, AlreadyConnected set, and still
  // one recorded proxy request, so no second listener was started.
  auto second = cm.ConnectResource(req);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Port, first->Port);
  EXPECT_TRUE(second->AlreadyConnected);
  EXPECT_FALSE(second->Reconnected);
  ASSERT_EQ(proxyRequests.size(), 1u);
  // No connector was named, so the request goes through conn-a, the first one linked to pg1 in
  // kState.
  EXPECT_EQ(proxyRequests[0].remoteHost, "127.0.0.1:7001");
  EXPECT_EQ(proxyRequests[0].listenAddress, "localhost:" + std::to_string(first->Port));
  EXPECT_TRUE(proxyRequests[0].smartRouting);
  EXPECT_GE(first->Port, 6432);

  auto listed = cm.ListResources({"", "asc", 100});
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (auto& r : listed->Resources) {
    names.push_back(r.Name);
    if (r.Name == "pg1") {
      EXPECT_TRUE(r.IsConnected);
      EXPECT_EQ(r.LocalPort, first->Port);
    }
  }
  // The unknown technology is left out; s3 and dynamodb are listed.
  EXPECT_EQ(std::count(names.begin(), names.end(), "odd"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "dyn"), 1);

  auto gone = cm.DisconnectResource("pg1");
  ASSERT_TRUE(gone);
  EXPECT_EQ(stops, 1);
  // The first disconnect removed the connection, so repeating it is an error and not a silent
  // success.
  auto again = cm.DisconnectResource("pg1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "Currently not connected to resource");
}

TEST_F(AgentServer, ConnectErrors) {
  auto srv = makeServer();
  signIn();
  auto& cm = srv->connections();
  // An empty connector leaves the choice to the manager. bucket, dyn and odd do have a connector,
  // so their errors come from the technology, while lonely is a supported postgres resource that
  // fails only for want of a connector.
  struct Case {
    const char* resource;
    const char* connector;
    const char* error;
  } cases[] = {
      {"pg1", "nope", "connector not found"},
      {"lonely", "", "this resource isn't reachable by any active Connector"},
      {"bucket", "", "can't connect to S3 resources; use `ombrix s3` instead"},
      {"dyn", "", "unknown technology"},
      {"odd", "", "unknown technology"},
  };
  for (auto& c : cases) {
    ConnectResourceRequest req;
    req.ResourceName = c.resource;
    req.ConnectorName = c.connector;
    auto r = cm.ConnectResource(req);
    ASSERT_FALSE(r) << c.resource;
    EXPECT_EQ(r.error().text(), c.error) << c.resource;
  }
  // All cases are refused before a proxy is asked for, and DisconnectAll with nothing connected
  // counts as success.
  EXPECT_TRUE(proxyRequests.empty());
  EXPECT_TRUE(cm.DisconnectAll());
}

TEST_F(AgentServer, APortHeldOnlyOnTheIpv6LoopbackIsPassedOver) {
  auto srv = makeServer();
  signIn();
  // The search starts at 6432, the lowest port the manager gives to postgres, so the port found is
  // the one it would otherwise be likely to choose. IsPortOpen is true for a port that is free to
  // take.
  int port = 6432;
  while (!sidecars::IsPortOpen(port)) ++port;
  // Whoever listens on [::1]:port would receive the clients that resolve "localhost" to ::1.
  int held = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  a.sin6_port = htons(static_cast<std::uint16_t>(port));
  int one = 1;
  ::setsockopt(held, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(held, 1) != 0) {
    ::close(held);
    GTEST_SKIP() << "no IPv6 loopback";
  }
  ConnectResourceRequest req;
  req.ResourceName = "pg1";
  req.TLSConfig = "disabled";
  // The held socket must stay open across this call, or the port would be free again when the
  // manager looks at it.
  auto pg = srv->connections().ConnectResource(req);
  ::close(held);
  ASSERT_TRUE(pg) << pg.error().text();
  EXPECT_NE(pg->Port, port);
  EXPECT_TRUE(srv->connections().DisconnectAll());
}

TEST_F(AgentServer, PortChoiceAndIpv6Connector) {
  auto srv = makeServer();
  signIn();
  auto& cm = srv->connections();
  // A port someone else listens on is refused when asked for explicitly.
  auto taken = sidecars::TcpServer::Listen("localhost:0", "tcp", [](std::shared_ptr<sidecars::Stream>, sidecars::Session&) {}, "x");
  ASSERT_TRUE(taken);
  ConnectResourceRequest req;
  req.ResourceName = "pg1";
  req.TLSConfig = "disabled";
  // Listening on port 0 let the system pick a free port, so the test asks for one that is
  // certainly taken, by a listener it owns.
  req.LocalPort = (*taken)->port();
  auto r = cm.ConnectResource(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Port already in use");

  req.LocalPort = 0;
  req.ConnectorName = "conn-b";
  auto pg = cm.ConnectResource(req);
  ASSERT_TRUE(pg);
  // An IPv6 host needs brackets in host:port form; without them ::1:7002 could not be split
  // reliably.
  EXPECT_EQ(proxyRequests.back().remoteHost, "[::1]:7002");

  // Redshift is served by the PostgreSQL proxy from the same start port.
  req = {};
  req.ResourceName = "rs1";
  req.TLSConfig = "disabled";
  auto rs = cm.ConnectResource(req);
  ASSERT_TRUE(rs) << rs.error().text();
  // Other tests run beside this one and hold ports of that range for a while, so only the
  // start and the difference are certain.
  EXPECT_GE(rs->Port, 6432);
  EXPECT_NE(rs->Port, pg->Port);
  // Only conn-b and rs1 reached the factory; the request for the taken port was refused earlier.
  // The same two proxies account for the two stops below.
  EXPECT_EQ(proxyRequests.size(), 2u);
  ASSERT_TRUE(cm.DisconnectAll());
  EXPECT_EQ(stops, 2);
}

}  // namespace
}  // namespace ombrix::agent::service
