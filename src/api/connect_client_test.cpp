/*
 * Runs ConnectClient with a real CurlTransport against an in-process FakeConnectServer, so
 * headers, decoding, limits and error texts are checked over actual HTTP. A typical test registers
 * a reply for kPath, calls through callHostname, then looks at the decoded Result or at the
 * requests the server recorded. The last two tests need no server: they call
 * connectErrorFromResponse and describeCurlFailure directly.
 */
#include "api/connect_client.h"

#include <gtest/gtest.h>

#include <stop_token>

#include "api/curl_transport.h"
#include "api/fake_connect_server.h"
#include "auth.pb.h"
#include "resources.pb.h"
#include "sidecar.pb.h"

namespace ombrix::api {
namespace {

namespace v1 = desktop::api::v1;
using testing::FakeConnectServer;
using testing::FakeResponse;

// Must match what the client builds from kProtoPackage and the service and method names in
// callHostname; if one of them changes, the fake server no longer sees its route.
const char* kPath = "/desktop.api.v1.SidecarService/GetSidecarHostnameByName";

v1::GetSidecarHostnameByNameRequest nameRequest(const std::string& name) {
  v1::GetSidecarHostnameByNameRequest r;
  r.set_name(name);
  return r;
}

// The default Context has no deadline and a stop token that can never fire, so only tests that
// pass their own ctx exercise limits.
Result<v1::GetSidecarHostnameByNameResponse> callHostname(const ConnectClient& c, const Context& ctx = {}) {
  return c.Call<v1::GetSidecarHostnameByNameResponse>(ctx, "SidecarService", "GetSidecarHostnameByName",
                                                      nameRequest("pg1"));
}

FakeResponse hostnameReply(const std::string& host) {
  v1::GetSidecarHostnameByNameResponse r;
  r.set_hostname(host);
  return testing::protoReply(r);
}

TEST(ApiConnectClient, SendsUnaryPostWithConnectHeaders) {
  FakeConnectServer server;
  server.on(kPath, [](const auto&) { return hostnameReply("sc.example"); });
  // Two slashes are added because the constructor has to drop the whole run of them, not just the
  // last one.
  ConnectClient client(std::make_shared<CurlTransport>(), server.url() + "//");

  auto r = callHostname(client, Context::WithTimeout(std::chrono::seconds(7)));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->hostname(), "sc.example");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, kPath);  // no double slash from the trailing "/"
  EXPECT_EQ(reqs[0].header("content-type"), "application/proto");
  EXPECT_EQ(reqs[0].header("connect-protocol-version"), "1");
  // The header carries the time left when the request is built, so it is at most 7000 and usually
  // a little less. The lower bound allows a slow machine two seconds before the test fails.
  int timeoutMs = std::stoi(reqs[0].header("connect-timeout-ms"));
  EXPECT_GT(timeoutMs, 5000);
  EXPECT_LE(timeoutMs, 7000);
  EXPECT_NE(reqs[0].header("accept-encoding").find("gzip"), std::string::npos);
  EXPECT_EQ(reqs[0].as<v1::GetSidecarHostnameByNameRequest>().name(), "pg1");
}

TEST(ApiConnectClient, NoTimeoutHeaderWithoutDeadline) {
  FakeConnectServer server;
  server.on(kPath, [](const auto&) { return hostnameReply("h"); });
  ConnectClient client(std::make_shared<CurlTransport>(), server.url());
  ASSERT_TRUE(callHostname(client));
  EXPECT_EQ(server.requests().at(0).header("connect-timeout-ms"), "");
}

TEST(ApiConnectClient, ZeroValuesAreNotWritten) {
  FakeConnectServer server;
  server.on("/desktop.api.v1.SidecarService/GetConnectorTLSCertCABundle",
            [](const auto&) { return testing::protoReply(v1::GetConnectorTLSCertCABundleResponse{}); });
  ConnectClient client(std::make_shared<CurlTransport>(), server.url());
  auto r = client.Call<v1::GetConnectorTLSCertCABundleResponse>({}, "SidecarService", "GetConnectorTLSCertCABundle",
                                                                 v1::GetConnectorTLSCertCABundleRequest{});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(server.requests().at(0).body, "");
}

TEST(ApiConnectClient, AcceptsGzipAnswers) {
  FakeConnectServer server;
  server.on(kPath, [](const auto&) {
    // The reply is 5000 equal characters, so getting all of them back shows that the body was
    // inflated before it was parsed as protobuf.
    auto r = hostnameReply(std::string(5000, 'h'));
    r.gzip = true;
    return r;
  });
  ConnectClient client(std::make_shared<CurlTransport>(), server.url());
  auto r = callHostname(client);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->hostname(), std::string(5000, 'h'));
}

// Each row pairs one server answer with a piece of the expected error text. The match is by
// substring, so the client may put more context around it.
TEST(ApiConnectClient, BadAnswersAreErrorsNotCrashes) {
  struct Case {
    const char* name;
    FakeResponse answer;
    const char* want;
  };
  FakeResponse textHtml = hostnameReply("h");
  textHtml.contentType = "text/html";
  FakeResponse garbage;
  // Every 0xff byte has the varint continuation bit set, so the first field tag never ends and
  // parsing has to fail.
  garbage.body = "\xff\xff\xff\xff\xff";
  FakeResponse truncated = hostnameReply("a-long-enough-hostname");
  // The length prefix still announces 22 bytes of hostname while the cut leaves only about half of
  // them.
  truncated.body.resize(truncated.body.size() / 2);
  // The last five rows show how the error code is chosen. A known code in the JSON body wins, with
  // or without a message. A body that is no JSON, has no code or has an unknown one such as
  // "teapot" is ignored together with its message, and the status decides: 503 gives unavailable,
  // 400 internal, 500 unknown.
  std::vector<Case> cases = {
      {"wrong content type", textHtml, "invalid content-type: \"text/html\""},
      {"garbage protobuf", garbage, "malformed protobuf"},
      {"truncated protobuf", truncated, "malformed protobuf"},
      {"connect error", testing::connectError(401, "unauthenticated", "bad session"),
       "unauthenticated: bad session"},
      {"garbage error body", FakeResponse{503, "text/plain", "<html>oops", false}, "unavailable: HTTP status 503"},
      {"unknown code", testing::connectError(400, "teapot", "x"), "internal: HTTP status 400"},
      {"json without code", FakeResponse{500, "application/json", "{\"message\":1}", false},
       "unknown: HTTP status 500"},
      {"error without message", FakeResponse{403, "application/json", "{\"code\":\"permission_denied\"}", false},
       "permission_denied"},
  };
  for (const auto& c : cases) {
    FakeConnectServer server;
    // Capturing c by reference is fine here because the server is destroyed at the end of each
    // round, before c moves on to the next row.
    server.on(kPath, [&](const auto&) { return c.answer; });
    ConnectClient client(std::make_shared<CurlTransport>(), server.url());
    auto r = callHostname(client);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().contains(c.want)) << c.name << ": " << r.error().text();
  }
}

// A 64 KiB hostname meets a 16 KiB limit, once plain and once compressed. The compressed round
// depends on counting bytes after inflation, as onBody does, and both rounds must end in the same
// error text.
TEST(ApiConnectClient, BoundsTheAnswerSize) {
  for (bool gzip : {false, true}) {
    FakeConnectServer server;
    server.on(kPath, [&](const auto&) {
      auto r = hostnameReply(std::string(64 * 1024, 'x'));
      r.gzip = gzip;  // compressed it is small on the wire but not once inflated
      return r;
    });
    ConnectClient client(std::make_shared<CurlTransport>(16 * 1024), server.url());
    auto r = callHostname(client);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().contains("response body too large")) << r.error().text();
  }
}

TEST(ApiConnectClient, SpentDeadlineOrStopSendsNothing) {
  FakeConnectServer server;
  server.on(kPath, [](const auto&) { return hostnameReply("h"); });
  ConnectClient client(std::make_shared<CurlTransport>(), server.url());

  // One second in the past, so the call must fail before a connection is made; the server's
  // request count at the end proves it.
  Context expired{Context::Clock::now() - std::chrono::seconds(1), {}};
  auto r = callHostname(client, expired);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().contains("context deadline exceeded"));

  std::stop_source stop;
  stop.request_stop();
  // No deadline this time, so the stop request alone has to end the call.
  r = callHostname(client, Context{std::nullopt, stop.get_token()});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().contains("context canceled"));
  // Checked once after both calls, so it covers the spent deadline and the stop together.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(ApiConnectClient, RefusedConnectionIsATransportError) {
  // Port 9 on loopback: nothing listens there in the test environment.
  ConnectClient client(std::make_shared<CurlTransport>(), "http://127.0.0.1:9");
  auto r = callHostname(client);
  ASSERT_FALSE(r);
  // The prefix is built by RoundTrip, which turns "POST" into "Post" and quotes the full URL; only
  // this part is compared because the rest is curl's own wording.
  EXPECT_TRUE(r.error().contains("Post \"http://127.0.0.1:9/desktop.api.v1.SidecarService/GetSidecarHostnameByName\""))
      << r.error().text();
}

TEST(ApiConnectClient, ConnectErrorFromResponse) {
  // Without a Connect error in the body the status picks the code; "[]" is valid JSON but not an
  // error object. In the third check the body's not_found wins over the 400.
  EXPECT_EQ(connectErrorFromResponse(404, "").text(), "unimplemented: HTTP status 404");
  EXPECT_EQ(connectErrorFromResponse(429, "[]").text(), "unavailable: HTTP status 429");
  EXPECT_EQ(connectErrorFromResponse(400, R"({"code":"not_found","message":"no such session"})").text(),
            "not_found: no such session");
}

TEST(ApiCurlTransport, NameLookupFailureText) {
  // The detail "whatever" must not show up: a failed lookup has a fixed text made from the host
  // alone.
  EXPECT_EQ(describeCurlFailure(6 /* CURLE_COULDNT_RESOLVE_HOST */, "api.ombrix.com", "whatever"),
            "dial tcp: lookup api.ombrix.com: no such host");
}

}  // namespace
}  // namespace ombrix::api
